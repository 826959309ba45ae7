// Measures how long the playground takes from navigation to ready (both
// workers started, compile and run possible), as a new user meets it: each
// try starts a fresh headless Chromium with an empty cache, on the site
// served from 127.0.0.1.
//
//   VARLOK_SITE_DIR=build/wasm/web/site node web/tools/measure-load.mjs [TRIES]
//
// Prints every try, then the fastest, the median and the slowest, and the
// resources of the last try with their start and end after navigation.
import { serveSite, launch } from '../tests/harness.mjs';

const tries = Number(process.argv[2] || 9);
const { server, url } = await serveSite();
const readyTimes = [];
let resources = [];
for (let i = 0; i < tries; i++) {
  const browser = await launch();
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  const page = await context.newPage();
  await page.goto(url);
  await page.waitForFunction(() => document.body.dataset.ready === 'true', null, { timeout: 30000 });
  const seen = await page.evaluate(() => ({
    ready: Number(document.body.dataset.readyAt),
    resources: performance.getEntriesByType('resource').map((r) => [r.name.replace(location.origin, ''),
      r.startTime, r.responseEnd]),
    dom: performance.getEntriesByType('navigation')[0].domContentLoadedEventEnd,
  }));
  readyTimes.push(seen.ready);
  resources = seen.resources;
  console.log(`try ${i + 1}: ready ${seen.ready.toFixed(0)} ms after navigation (DOMContentLoaded ${seen.dom.toFixed(0)} ms)`);
  await browser.close();
}
const sorted = readyTimes.slice().sort((a, b) => a - b);
console.log(`load to ready over ${tries} tries: fastest ${sorted[0].toFixed(0)} ms, median ` +
  `${sorted[Math.floor(tries / 2)].toFixed(0)} ms, slowest ${sorted[tries - 1].toFixed(0)} ms`);
console.log('resources of the last try (start, end in ms after navigation):');
for (const [name, start, end] of resources) console.log(`  ${name.padEnd(20)} ${start.toFixed(0).padStart(6)} ${end.toFixed(0).padStart(6)}`);
server.close();
