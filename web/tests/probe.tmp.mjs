import { serveSite, launch, openPlayground } from './harness.mjs';
const { server, url } = await serveSite();
const browser = await launch();
const page = await openPlayground(browser, url);
page.on('console', (m) => console.log('console:', m.text()));
async function step(source, fn) {
  await page.evaluate((s) => window.playgroundApi.editor.setText(s), source);
  const t0 = Date.now();
  await page.click('#step');
  await page.waitForFunction(() => Number(document.getElementById('stepper').dataset.moves || 0) > 0 && document.getElementById('stepper').dataset.busy === 'false');
  console.log('first point after', Date.now() - t0, 'ms', await page.textContent('#stepper .status'));
  await page.waitForFunction(() => document.getElementById('stepper').dataset.recorded === 'true', null, { timeout: 120000 });
  console.log('recorded after', Date.now() - t0, 'ms', await page.textContent('#stepper .step-progress'));
  return fn && fn();
}
const one = (d) => `(def f (n) () (if (= n 0) 0 (+ 1 (f (- n 1)))))\n(def main () () (sys 1 (f ${d - 1})))\n`;
await step(one(4999), async () => {
  for (const n of [1000, 30000, 5, 69000]) {
    const p = await page.evaluate((n) => window.playgroundApi.stepper.goTo(n), n);
    console.log('goto', n, '->', p.kind, p.step, 'depth', p.depth, 'frames', p.frameCount, 'ms', await page.evaluate(() => document.getElementById('stepper').dataset.ms));
  }
  const e = await page.evaluate(() => window.playgroundApi.stepper.resume());
  console.log('end', e.kind, e.output, e.steps);
});
const loop = `(def main () (i) (do (set i 0) (while (< i 100000000) (set i (+ i 1)))))`;
await step(loop, async () => {
  for (const n of [1000, 1000000, 100000000, 99999999, 50000000]) {
    const p = await page.evaluate((n) => window.playgroundApi.stepper.goTo(n), n);
    console.log('goto', n, '->', p.kind, p.step, 'ms', await page.evaluate(() => document.getElementById('stepper').dataset.ms));
    const b = await page.evaluate(() => window.playgroundApi.stepper.back());
    console.log(' back ->', b.kind, b.step, 'ms', await page.evaluate(() => document.getElementById('stepper').dataset.ms));
  }
  console.log(await page.textContent('#stepper .step-progress'));
});
await browser.close(); server.close();
