// Values as links to where they came from, in headless Chromium: each case
// names the program, the step it stands at and the write the link must reach
// (its word, its value, the operation that wrote it and the words its value
// was read from). Screenshots of the links in use go to VARLOK_ARTIFACTS_DIR.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startPlayground, stopPlayground, screenshot } from './harness.mjs';

let server;
let url;
let browser;
let page;

before(async () => {
  ({ server, url, browser, page } = await startPlayground({ viewport: { width: 1500, height: 1000 } }));
});

after(async () => {
  await stopPlayground({ server, browser });
});

const OP = { put: 15, call: 13, fun: 19, st: 26, sys: 20 };
const moves = () => page.evaluate(() => Number(document.getElementById('stepper').dataset.moves || 0));

async function stepperMove(action) {
  const before = await moves();
  await action();
  await page.waitForFunction((b) => Number(document.getElementById('stepper').dataset.moves || 0) > b, before,
    { timeout: 60000 });
  return page.evaluate(() => window.playgroundApi.stepper.state.point);
}
const api = (name, ...args) => () => page.evaluate(([n, a]) => { window.playgroundApi.stepper[n](...a); }, [name, args]);
const click = (selector) => () => page.click(selector);
const top = (p) => p.active[p.active.length - 1];

async function startStepping(source, input = '') {
  await page.evaluate(([s, i]) => {
    window.playgroundApi.editor.setText(s);
    document.getElementById('stdin').value = i;
  }, [source, input]);
  return stepperMove(() => page.click('#step'));
}

// The step of the first (sys 12 0): the probe each case stands at.
async function probeStep() {
  for (let n = 1; n < 500; n++) {
    const p = await stepperMove(api('goTo', n));
    if (p.kind === 'enter' && top(p).op === OP.sys && /12/.test(top(p).label)) return n;
  }
  throw new Error('no (sys 12 0) in the program');
}

// Main's frame at the probe: the Memory word of its slot j (0 = the first).
const slotWord = (p, j) => {
  const f = p.frames[p.frames.length - 1];
  return f.fp - f.slots.length + j;
};
const panel = () => page.evaluate(() => {
  const o = document.querySelector('#stepper .origin');
  return o ? { ...o.dataset, text: o.textContent } : null;
});

const program = '(let total)\n' +
  '(def add (a b) (s) (do (set s (+ a b)) (set total (+ total s)) s))\n' +
  '(def main () (x y) (do (set total 1) (set y 3) (set y (+ y 4)) (set x (* y 2)) (sys 12 0) (sys 1 (add x total))))\n';

test('a value\'s link goes to its last write, and from there to the writes of the words it was read from', async () => {
  await startStepping(program);
  const probe = await probeStep();
  const at = await page.evaluate(() => window.playgroundApi.stepper.state.point);
  const x = slotWord(at, 0);
  const y = slotWord(at, 1);
  const total = (await page.evaluate(() => window.playgroundApi.stepper.state.globals)).find((g) => g.name === 'total').at;
  const fp = at.frames[at.frames.length - 1].fp;

  // Each case: the link pressed at the probe, and the write it must reach.
  const cases = [
    { what: 'local x of main', shown: 'table .slots', word: x, value: 14, op: OP.put, sources: [y] },
    { what: 'local y of main', shown: 'table .slots', word: y, value: 7, op: OP.put, sources: [y] },
    { what: 'the stack word of x', shown: '.stack-words', word: x, value: 14, op: OP.put, sources: [y] },
    { what: 'the global total', shown: '.globals', word: total, value: 1, op: OP.st, sources: [] },
    { what: 'the stack word that keeps main\'s caller\'s FP', shown: '.stack-words', word: fp, value: 100000, op: OP.fun, sources: [], noValue: true },
  ];
  for (const c of cases) {
    await stepperMove(api('goTo', probe));
    const p = await stepperMove(click(`#stepper .stepper-side ${c.shown} button.value-link[data-word="${c.word}"]`));
    assert.equal(p.kind, 'store', c.what);
    assert.equal(p.store.at, c.word, c.what);
    assert.equal(p.store.value, c.value, c.what);
    assert.ok(p.step < probe, c.what);
    assert.equal(p.origin.found, true, c.what);
    assert.equal(p.origin.writerOp, c.op, c.what);
    assert.deepEqual(p.origin.sources.map((s) => s.word), c.sources, c.what);
    assert.equal(p.origin.valueKey === null, !!c.noValue, c.what);
    const shown = await panel();
    assert.equal(shown.sources, c.sources.join(' '), c.what);
    assert.match(shown.text, new RegExp(`= ${c.value}: written at step ${p.step} by`), c.what);
  }

  // x = 14 was computed from y; y's write before that read is y = 7, from
  // y = 3, which came from no word; before y = 3 nothing wrote y.
  await stepperMove(api('goTo', probe));
  await stepperMove(click(`#stepper .stepper-side table .slots button.value-link[data-word="${x}"]`));
  await screenshot(page, 'provenance-last-write');
  const seven = await stepperMove(click(`#stepper .origin-sources button[data-word="${y}"]`));
  assert.deepEqual([seven.store.at, seven.store.value], [y, 7]);
  const three = await stepperMove(click(`#stepper .origin-sources button[data-word="${y}"]`));
  assert.deepEqual([three.store.at, three.store.value], [y, 3]);
  assert.deepEqual(three.origin.sources, []);
  await screenshot(page, 'provenance-source-followed');
  const none = await stepperMove(click('#stepper .origin button[data-move="lastWrite"]'));
  assert.equal(none.origin.found, false);
  assert.equal(none.step, three.step, 'with no earlier write the view stays');
  assert.match((await panel()).text, /Nothing wrote y of main before this step/);

  // Forward from y = 3: the next write is y = 7, the next read the `get` of
  // y in (+ y 4), which returns 3.
  const next = await stepperMove(click('#stepper .origin button[data-move="nextWrite"]'));
  assert.deepEqual([next.kind, next.store.at, next.store.value], ['store', y, 7]);
  await stepperMove(() => page.evaluate((w) => window.playgroundApi.stepper.follow.lastWrite(w), y));
  const read = await stepperMove(click('#stepper .origin button[data-move="nextRead"]'));
  assert.deepEqual([read.kind, read.value], ['return', 3]);
  assert.ok(read.step > three.step && read.step < seven.step);

  // A Memory word by its index.
  await stepperMove(api('goTo', probe));
  await page.fill('#stepper input.origin-word', String(total));
  const byIndex = await stepperMove(click('#stepper button.origin-go'));
  assert.deepEqual([byIndex.store.at, byIndex.store.value, byIndex.origin.writerOp], [total, 1, OP.st]);
});

test('a value returned leads to the beginning of the evaluation that returned it, a value returned lately to its return', async () => {
  await startStepping(program);
  // The first return of `add`: it returns 2 * 7 + 1 = 15.
  let p;
  do p = await stepperMove(api('nextCall')); while (p.kind !== 'return');
  assert.equal(p.value, 15);
  const returned = p.returned;
  const back = await stepperMove(click('#stepper .returned-value button.value-link'));
  assert.equal(back.kind, 'enter');
  assert.equal(top(back).key, returned);
  assert.ok(back.step < p.step);
  assert.equal(back.origin.found, true);
  await screenshot(page, 'provenance-returned');

  // Each value of the list of values returned lately leads to its return,
  // where the evaluation that returns is the one the list named.
  const at = await stepperMove(api('goTo', 30));
  assert.ok(at.recent.length >= 3);
  for (const k of [1, 2, 3]) {
    await stepperMove(api('goTo', 30));
    const r = await stepperMove(click(`#stepper .recent button[data-recent="${k}"]`));
    const [key, value] = at.recent[at.recent.length - k];
    assert.deepEqual([r.kind, r.value, r.origin.follow, r.origin.found], ['return', value, 'recent', true], `value ${k}`);
    assert.deepEqual(r.recent[r.recent.length - 1], [key, value], `value ${k}`);
    assert.ok(r.event < at.event);
  }
});

// The machine picture's word panel names the word's last write with the
// same link: pressed on the global total at the probe, it reaches total = 1.
test('the machine picture\'s word panel links a word to its last write', async () => {
  await startStepping(program);
  const probe = await probeStep();
  const total = (await page.evaluate(() => window.playgroundApi.stepper.state.globals)).find((g) => g.name === 'total').at;
  await page.waitForFunction(() => document.querySelector('#stepper .stepper-picture')?.pictureState?.low);
  await page.evaluate((i) => {
    const c = document.querySelector('#stepper .pic-low');
    const { cols, cell } = document.querySelector('#stepper .stepper-picture').pictureState.low;
    const r = c.getBoundingClientRect();
    const s = r.width / c.width;
    c.dispatchEvent(new MouseEvent('click', { bubbles: true, clientX: r.left + ((i % cols) * cell + cell / 2) * s,
      clientY: r.top + (Math.floor(i / cols) * cell + cell / 2) * s }));
  }, total);
  await page.waitForFunction((i) => document.querySelector('#stepper .pic-word')?.dataset.index === String(i), total);
  await page.$eval('#stepper .pic-word', (w) => w.scrollIntoView({ block: 'center' }));
  await screenshot(page, 'provenance-picture-word');
  const p = await stepperMove(click('#stepper .pic-word .pic-last-write button.value-link'));
  assert.deepEqual([p.kind, p.store.at, p.store.value, p.origin.writerOp], ['store', total, 1, OP.st]);
  assert.ok(p.step < probe);
});
