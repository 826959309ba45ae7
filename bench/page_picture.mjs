// The step view's picture of the machine, in headless Chromium: how long a
// move takes as the page sees it (to the stop shown), with the picture's box
// closed and with it open (the move, then the picture of Memory at the stop
// drawn). The program is one loop of some 10^6 evaluations; the moves go to
// stops spread over it once the run is recorded.
//
//   cmake --preset wasm && ninja -C build/wasm varlok_site
//   node bench/page_picture.mjs [--site DIR] [--moves N] [--open yes|no]
//
// --open no measures the moves with the box closed only.
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const repoDir = dirname(dirname(fileURLToPath(import.meta.url)));
const options = { site: join(repoDir, 'build/wasm/web/site'), moves: 40, open: 'yes' };
for (let i = 2; i < process.argv.length; i += 2) {
  const key = process.argv[i].replace(/^--/, '');
  if (!(key in options) || i + 1 >= process.argv.length) {
    console.error('usage: node bench/page_picture.mjs [--site DIR] [--moves N] [--open yes|no]');
    process.exit(2);
  }
  options[key] = key === 'moves' ? Number(process.argv[i + 1]) : process.argv[i + 1];
}
process.env.VARLOK_SITE_DIR = resolve(options.site);
const { startPlayground, stopPlayground } = await import('../web/tests/harness.mjs');

const playground = await startPlayground({ viewport: { width: 2200, height: 1200 } });
const { page } = playground;
await page.evaluate(() => {
  window.playgroundApi.editor.setText('(def main () (i) (do (set i 0) (while (< i 300000) (set i (+ i 1)))))\n');
});
await page.click('#step');
await page.waitForFunction(() => window.playgroundApi.stepper.state.point?.step === 1, null, { timeout: 60000 });
const result = await page.evaluate(async ([n, withOpen]) => {
  const stepper = window.playgroundApi.stepper;
  const box = document.querySelector('#stepper .stepper-picture');
  const details = box.querySelector('details');
  const drawn = () => new Promise((done) => {
    const check = () => (box.pictureState.at?.event === stepper.state.point.event ? done() : setTimeout(check, 0));
    check();
  });
  while (document.getElementById('stepper').dataset.recorded !== 'true') await new Promise((r) => setTimeout(r, 50));
  const total = Number(document.getElementById('stepper').dataset.total);
  async function moves(open) {
    details.open = open;
    await new Promise((r) => setTimeout(r, 50));
    const times = [];
    for (let k = 0; k < n; k++) {
      const started = performance.now();
      await stepper.goTo(1 + ((k * 7919 * 131) % total));
      if (open) await drawn();
      times.push(performance.now() - started);
    }
    times.sort((a, b) => a - b);
    return { median: times[n >> 1], p90: times[Math.floor(n * 0.9)], max: times[n - 1] };
  }
  return { total, closed: await moves(false), open: withOpen ? await moves(true) : null };
}, [options.moves, options.open === 'yes']);
const ms = (t) => `median ${t.median.toFixed(1)} ms, 90% ${t.p90.toFixed(1)} ms, max ${t.max.toFixed(1)} ms`;
console.log(`${options.moves} moves over a run of ${result.total} evaluations`);
console.log(`picture closed: ${ms(result.closed)}`);
if (result.open) console.log(`picture open:   ${ms(result.open)}`);
await stopPlayground(playground);
