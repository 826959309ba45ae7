// The step-through view at the command line's depth and length, in headless
// Chromium: the deepest legal programs stopped at their deepest point, a run
// of 10^8 evaluations visited anywhere (the times to reach steps 10^3, 10^6
// and 10^8 forwards, back and by "go to step", and the memory the recording
// takes, are written to VARLOK_ARTIFACTS_DIR/stepper-timings.txt), the
// frame a `fun` is about to build, data breakpoints both ways, the output
// decoded as Run decodes it, and the source: the span being evaluated,
// breakpoints on lines and the evaluations per line.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  startPlayground, stopPlayground, openPlayground, keepTimings, screenshot, commandLine,
} from './harness.mjs';

let server;
let url;
let browser;
let page;
const timings = [];

before(async () => {
  ({ server, url, browser, page } = await startPlayground({ viewport: { width: 1500, height: 1000 } }));
});

after(async () => {
  keepTimings('stepper-timings.txt', timings);
  await stopPlayground({ server, browser });
});

async function load(source, input = '') {
  await page.evaluate(([s, i]) => {
    window.playgroundApi.editor.setText(s);
    document.getElementById('stdin').value = i;
  }, [source, input]);
}

const moves = () => page.evaluate(() => Number(document.getElementById('stepper').dataset.moves || 0));

// Does `action` and waits for the view's next point; returns it with the
// time from the action to the point shown.
async function stepperMove(action) {
  const before = await moves();
  const started = Date.now();
  await action();
  await page.waitForFunction((b) => Number(document.getElementById('stepper').dataset.moves || 0) > b, before,
    { timeout: 120000 });
  const point = await page.evaluate(() => window.playgroundApi.stepper.state.point);
  point.wallMs = Date.now() - started;
  point.viewMs = await page.evaluate(() => Number(document.getElementById('stepper').dataset.ms));
  return point;
}

const api = (name, ...args) => () => page.evaluate(([n, a]) => { window.playgroundApi.stepper[n](...a); }, [name, args]);
const button = (text) => () => page.click(`#stepper .stepper-controls button:text-is("${text}")`);

async function startStepping(source, input = '') {
  await load(source, input);
  return stepperMove(() => page.click('#step'));
}

async function recorded() {
  await page.waitForFunction(() => document.getElementById('stepper').dataset.recorded === 'true', null,
    { timeout: 120000 });
  return Number(await page.evaluate(() => document.getElementById('stepper').dataset.total));
}

const top = (p) => p.active[p.active.length - 1];
const oneParameter = (depth) => `(def f (n) () (if (= n 0) 0 (+ 1 (f (- n 1)))))\n(def main () () (sys 1 (f ${depth - 1})))\n`;
const noParameter = (depth) => `(let n)\n(def f () () (if (= n 0) 0 (do (set n (- n 1)) (+ 1 (f)))))\n(def main () () (do (set n ${depth - 1}) (sys 1 (f))))\n`;
const nest = `(def main () () (sys 1 ${'(-'.repeat(16657)} 1${')'.repeat(16657)}))`;

test('the deepest legal programs step to their end and stop at their deepest point', async () => {
  const cases = [
    { source: oneParameter(4999), frames: 5000 },
    { source: oneParameter(5000), frames: 5000 },
    { source: noParameter(9998), frames: 9999 },
    { source: nest, innermost: 16660 },
  ];
  for (const c of cases) {
    const cli = commandLine(Buffer.from(c.source));
    await startStepping(c.source);
    const total = await recorded();
    const end = await stepperMove(button('Continue'));
    assert.equal(end.kind, cli.runStatus === 0 ? 'end' : 'error', c.source.slice(0, 50));
    assert.equal(end.status, cli.runStatus);
    assert.equal(end.output, cli.output.toString('latin1'));
    assert.equal(end.step, total);
    // The last evaluation of a recursion to begin is its deepest one; the
    // nest is deepest at its innermost number, after main's header, the
    // sys and the 16657 lists.
    const deepest = c.innermost ? await stepperMove(api('goTo', c.innermost)) : await stepperMove(button('◀ Back'));
    assert.equal(deepest.kind, 'enter');
    if (c.frames) assert.equal(deepest.frameCount, c.frames, c.source.slice(0, 50));
    if (c.innermost) {
      assert.equal(deepest.depth, c.innermost);
      assert.equal(top(deepest).label.trim(), 'lit.1');
    }
    // One back from there and forward again is the same point.
    const before = await stepperMove(button('◀ Back'));
    assert.equal(before.step, deepest.step - 1);
    const again = await stepperMove(button('Step ▶'));
    assert.deepEqual({ ...again, wallMs: 0, viewMs: 0 }, { ...deepest, wallMs: 0, viewMs: 0 });
    timings.push(`deepest point of ${c.source.length < 200 ? c.source.split('\n')[0].slice(0, 40) + '…' : '16657-deep nest'}: ` +
      `${deepest.depth} evaluations in progress, ${deepest.frameCount} frames, reached by Back in ${deepest.viewMs.toFixed(1)} ms`);
  }
  await screenshot(page, 'step-deepest');
});

test('a run of 10^8 evaluations is visited anywhere: go to step, forwards and back', async () => {
  const loop = '(def main () (i) (do (set i 0) (while (< i 100000000) (set i (+ i 1)))))';
  // A page of its own, so that its memory is the step view's.
  const shared = page;
  page = await openPlayground(browser, url, { viewport: { width: 1500, height: 1000 } });
  const started = Date.now();
  await startStepping(loop);
  const opened = await page.evaluate(() => window.playgroundApi.stepper.state.memory.wasmBytes);
  const total = await recorded();
  timings.push(`recording a run of ${total} evaluations: ${Date.now() - started} ms`);
  assert.ok(total > 100000000);
  for (const n of [1000, 1000000, 100000000]) {
    const goTo = await stepperMove(api('goTo', n));
    assert.equal(goTo.kind, 'enter');
    assert.equal(goTo.step, n);
    await stepperMove(api('goTo', n - 1));
    const forward = await stepperMove(button('Step ▶'));
    assert.deepEqual({ ...forward, wallMs: 0, viewMs: 0 }, { ...goTo, wallMs: 0, viewMs: 0 });
    await stepperMove(api('goTo', n + 1));
    const back = await stepperMove(button('◀ Back'));
    assert.deepEqual({ ...back, wallMs: 0, viewMs: 0 }, { ...goTo, wallMs: 0, viewMs: 0 });
    // The slider goes there too.
    await stepperMove(api('goTo', 1));
    const slid = await stepperMove(() => page.evaluate((v) => {
      const slider = document.querySelector('#stepper .step-slider');
      slider.value = String(v);
      slider.dispatchEvent(new Event('change'));
    }, n));
    assert.equal(slid.step, n);
    timings.push(`step ${n}: by go to step ${goTo.viewMs.toFixed(1)} ms, forwards ${forward.viewMs.toFixed(1)} ms, ` +
      `back ${back.viewMs.toFixed(1)} ms, by the slider ${slid.viewMs.toFixed(1)} ms ` +
      `(click to point shown as the test saw it: ${goTo.wallMs}, ${forward.wallMs}, ${back.wallMs}, ${slid.wallMs} ms)`);
  }
  // The value of i at step 10^8 + 1 is what the loop had counted there.
  const memory = await page.evaluate(() => ({ ...window.playgroundApi.stepper.state.memory,
    jsHeap: performance.memory ? performance.memory.usedJSHeapSize : null }));
  timings.push(`memory for the run of 10^8: checkpoints ${(memory.bytes / 1048576).toFixed(1)} MiB in ` +
    `${memory.checkpoints} (every ${memory.interval} events), the run worker's WebAssembly memory ` +
    `${(opened / 1048576).toFixed(1)} MiB when stepping started and ${(memory.wasmBytes / 1048576).toFixed(1)} MiB ` +
    'once recorded, the page\'s JavaScript heap ' +
    `${memory.jsHeap ? (memory.jsHeap / 1048576).toFixed(1) + ' MiB' : 'not reported'}`);
  assert.ok(memory.bytes <= 32 * 1048576);
  // Go to step from the keyboard: G, the number, Enter.
  await page.focus('#stepper .stepper-controls button');
  await page.keyboard.press('g');
  await page.keyboard.type('123456');
  const keyed = await stepperMove(() => page.keyboard.press('Enter'));
  assert.equal(keyed.step, 123456);
  // Previous call from deep in the loop: none but main's entry.
  const previous = await stepperMove(button('◀ Previous call/return'));
  assert.equal(previous.step, 1);
  timings.push(`back to the previous call from step 123456 (main's entry, at step 1): ${previous.viewMs.toFixed(1)} ms`);
  await page.context().close();
  page = shared;
});

test('at its fun step the callee\'s frame is shown with the values it receives', async () => {
  const source = '(def fact (n) () (if (< n 2) 1 (* n (fact (- n 1)))))\n(def main () () (sys 1 (fact 3)))\n';
  let point = await startStepping(source);
  const entries = [];
  while (point.kind !== 'end') {
    if (point.kind === 'enter' && top(point).op === 19 && point.frames.length && point.frames[0].entering
      && point.frames[0].slots.length === 1) {
      entries.push(point.frames[0].slots[0]);
      if (point.frames[0].slots[0] === 1) break;
    }
    point = await stepperMove(button('Step ▶'));
  }
  assert.deepEqual(entries, [3, 2, 1]);
  const shown = await page.textContent('#stepper .stepper-side table');
  assert.match(shown, /fact \(being entered\).*n = 1 \(parameter 1\)/s);
  // The frames below it are the callers', innermost first.
  assert.deepEqual(point.frames.map((f) => f.slots), [[1], [2], [3], []]);
});

test('beside a node in progress no value of an earlier evaluation; the status line names nodes as the trees do', async () => {
  const source = '(let total)\n(def add (k) () (set total (+ total k)))\n' +
    '(def r (n) () (if n (+ (add n) (r (- n 1))) 0))\n(def main () () (sys 1 (r 3)))\n';
  let point = await startStepping(source);
  // On to the test `n` of r's if in the frame where n = 2: the same node
  // returned 3 in the caller's frame.
  const node = (key) => page.evaluate((k) => {
    const g = [...document.querySelectorAll('#stepper g.node')].find((n) => n.dataset.keys.split(' ').includes(k));
    return { text: g.querySelector('text').textContent, note: g.querySelector('.value')?.textContent || '' };
  }, key);
  const seen = new Map();
  let stores = 0;
  while (point.kind !== 'end') {
    if (point.kind === 'enter') {
      const t = top(point);
      const shown = await node(t.key);
      const status = await page.textContent('#stepper .status');
      // The words of the node being evaluated are those of its tree.
      assert.ok(status.includes(`evaluating ${shown.text} in `), `${status} / ${shown.text}`);
      if (shown.text === 'get.1 n') {
        const n = point.frames[0].slots[0];
        assert.ok(shown.note === '' || shown.note === `= ${n}`, `step ${point.step}: ${shown.note} while n = ${n}`);
        seen.set(n, (seen.get(n) || 0) + 1);
      }
      if (shown.text.startsWith('st.') && point.frames[0].slots[0] === 2) {
        assert.equal(shown.text, `${t.label.trim()} total`);
        stores += 1;
      }
    }
    point = await stepperMove(button('Step ▶'));
  }
  assert.deepEqual([...seen.keys()].sort(), [0, 1, 2, 3]);
  assert.equal(stores, 1);
});

// Every value or count written beside a node of the step view: none runs
// into another node or another note, or past its picture's edge.
async function notesThatCollide() {
  return page.evaluate(() => {
    const bad = [];
    for (const svg of document.querySelectorAll('#stepper svg.tree-svg')) {
      const boxes = [...svg.querySelectorAll('g.node')].map((g) => {
        const r = g.querySelector('rect');
        return { what: g.dataset.label, x: +r.getAttribute('x'), y: +r.getAttribute('y'), w: +r.getAttribute('width'), h: +r.getAttribute('height') };
      });
      const notes = [...svg.querySelectorAll('text.value')].map((t) => {
        const b = t.getBBox();
        return { what: t.textContent, x: b.x, y: b.y, w: b.width, h: b.height, own: t.parentNode.dataset.label };
      });
      const width = +svg.getAttribute('width');
      const height = +svg.getAttribute('height');
      const meet = (a, b) => a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
      notes.forEach((n, i) => {
        if (n.x < 0 || n.y < 0 || n.x + n.w > width || n.y + n.h > height) bad.push(`${n.what} past the edge`);
        for (const b of boxes) if (meet(n, b)) bad.push(`${n.what} (of ${n.own}) on ${b.what}`);
        notes.forEach((m, j) => { if (j > i && meet(n, m)) bad.push(`${n.what} on ${m.what}`); });
      });
    }
    return bad;
  });
}

test('values and counts beside the nodes stay clear of their neighbours, and the gutter shows every line\'s count', async () => {
  // Wide values on close neighbours: the leaves of each sum, and a loop
  // that makes counts of seven digits.
  const source = '(let big)\n(def main () (i s) (do\n  (set big 1234567890)\n' +
    '  (set s (+ (+ big 987654321) (- big 1111111111)))\n  (set i 0)\n' +
    '  (while (< i 400000) (set i (+ i 1)))\n  (sys 1 (+ s i))))\n';
  let point = await startStepping(source);
  let checked = 0;
  while (point.kind === 'enter' && point.step < 40) {
    const bad = await notesThatCollide();
    assert.deepEqual(bad, [], `step ${point.step}`);
    checked += await page.evaluate(() => document.querySelectorAll('#stepper text.value').length);
    point = await stepperMove(button('Step ▶'));
  }
  assert.ok(checked > 40, `${checked} notes checked`);
  await stepperMove(button('Run to end: heat map'));
  assert.ok(await page.evaluate(() => document.querySelectorAll('#stepper text.value.count').length) > 10);
  assert.deepEqual(await notesThatCollide(), [], 'counts');
  // In the gutter every counted line shows its count whole.
  const cells = await page.evaluate(() => {
    // The contrast of the text on its cell (WCAG's ratio of luminances).
    const luminance = (css) => {
      const [r, g, b] = css.match(/[\d.]+/g).slice(0, 3).map((v) => {
        const c = Number(v) / 255;
        return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    return [...document.querySelectorAll('#editor .cm-gutterElement:not([style*=hidden]) .cm-step-marker[data-count]')].map((m) => {
      const style = getComputedStyle(m);
      const [a, b] = [luminance(style.color), luminance(style.backgroundColor)].sort((x, y) => y - x);
      return { count: Number(m.dataset.count), text: m.textContent, clipped: m.scrollWidth > m.parentNode.clientWidth + 0.5,
        right: m.getBoundingClientRect().right, cell: m.parentNode.getBoundingClientRect().right,
        contrast: (a + 0.05) / (b + 0.05) };
    });
  });
  assert.ok(cells.some((c) => c.count > 1000000), JSON.stringify(cells));
  for (const c of cells) {
    assert.ok(c.text.length > 0 && !c.clipped && c.right <= c.cell + 0.5, JSON.stringify(c));
    assert.ok(c.contrast >= 4.5, `legible: ${JSON.stringify(c)}`);
    const [, n, unit] = /^([\d.]+)([kM]?)$/.exec(c.text);
    const shown = Number(n) * ({ '': 1, k: 1e3, M: 1e6 })[unit];
    assert.ok(Math.abs(shown - c.count) <= c.count * 0.05 + 0.5, `${c.text} for ${c.count}`);
  }
});

test('the toolbar\'s buttons can be pressed where they move, and the focus stays on one that can', async () => {
  const disabled = () => page.$$eval('#stepper .stepper-controls button', (bs) => bs.filter((b) => b.disabled).map((b) => b.textContent));
  await startStepping('(def main () () (sys 1 (+ 1 2)))');
  assert.deepEqual(await disabled(), ['◀◀ Back to breakpoint', '◀ Previous call/return', '◀ Back'], 'at step 1');
  await stepperMove(button('Step ▶'));
  assert.deepEqual(await disabled(), [], 'at step 2');
  await page.focus('#stepper .stepper-controls button:text-is("Continue")');
  await stepperMove(() => page.keyboard.press('Enter'));
  assert.deepEqual(await disabled(), ['Step ▶', 'Next call/return', 'Continue'], 'at the end');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), '◀ Back', 'the focus left Continue');
  await stepperMove(button('Run to end: heat map'));
  assert.deepEqual(await disabled(), ['Step ▶', 'Next call/return', 'Continue', 'Run to end: heat map'], 'with the counts');
});

test('a data breakpoint stops where a word is written, forwards and backwards', async () => {
  const source = '(let count other)\n(def bump (k) () (do (set other k) (set count (+ count k))))\n' +
    '(def main () (i b) (do (set b (new 4)) (set i 1) (while (< i 6) (do (bump i) (setv b 2 i) (set i (+ i 1))))))\n';
  await startStepping(source);
  const globals = await page.evaluate(() => window.playgroundApi.stepper.state.globals);
  assert.deepEqual(globals.map((g) => g.name), ['count', 'other']);
  await page.selectOption('#stepper .stepper-watch select', String(globals[0].at));
  await page.click('#stepper .stepper-watch button:text-is("Watch")');
  const seen = [];
  for (let k = 0; k < 5; k++) {
    const p = await stepperMove(button('Continue'));
    assert.equal(p.kind, 'store');
    assert.equal(p.store.at, globals[0].at);
    seen.push(p.store.value);
  }
  assert.deepEqual(seen, [1, 3, 6, 10, 15]);
  assert.match(await page.textContent('#stepper .status'), /wrote 15 to count/);
  assert.equal((await stepperMove(button('Continue'))).kind, 'end');
  const back = [];
  for (let k = 0; k < 5; k++) back.push((await stepperMove(button('◀◀ Back to breakpoint'))).store.value);
  assert.deepEqual(back, [15, 10, 6, 3, 1]);
  // Before the first write there is none: the view stays.
  const first = await stepperMove(button('◀◀ Back to breakpoint'));
  assert.equal(first.store.value, 1);
  // A Memory word by its index: the block's third word.
  const block = await page.evaluate(() => window.playgroundApi.stepper.state.point.heapTop);
  void block;
  const heapWord = await stepperMove(async () => {
    await page.evaluate(() => {
      const st = window.playgroundApi.stepper.state;
      st.watches.clear();
    });
    await page.click('#stepper .stepper-controls button:text-is("Start")');
  });
  assert.equal(heapWord.step, 1);
  const b = await stepperMove(button('Step ▶'));
  void b;
  // Find the block: step to the first (setv b 2 i) write by watching nothing
  // but the word the block's start plus 2 names, read from main's frame.
  const afterNew = await stepperMove(api('goTo', 8));
  const base = afterNew.frames.find((f) => f.slots.length === 2)?.slots[1];
  assert.ok(base > 0);
  await page.fill('#stepper .stepper-watch input[type=number]', String(base + 2));
  await page.click('#stepper .stepper-watch button:text-is("Watch")');
  const values = [];
  for (let k = 0; k < 5; k++) values.push((await stepperMove(button('Continue'))).store.value);
  assert.deepEqual(values, [1, 2, 3, 4, 5]);
  await screenshot(page, 'step-data-breakpoint');
});

test('the output so far is its end, decoded as Run decodes it', async () => {
  const source = '(def main () (i) (do (sys 2 195) (sys 2 169) (set i 0) (while (< i 3000) (do (sys 2 195) (sys 2 169) (set i (+ i 1)))) (sys 1 7)))';
  await startStepping(source);
  const early = await stepperMove(api('goTo', 7));
  assert.equal(early.output, '\u00c3\u00a9');
  assert.equal(await page.textContent('#stepper .step-output'), 'é');
  const end = await stepperMove(button('Continue'));
  assert.equal(end.outputLength, 2 + 6000 + 1);
  const shown = await page.textContent('#stepper .step-output');
  // The end is shown, whole characters only, after a note of what is left out.
  assert.match(shown, /^… \d+ bytes before …\n(é)+7$/);
  await load(source);
  await page.click('#run');
  await page.waitForFunction(() => window.playground.lastRun && document.body.dataset.running !== 'true');
  const run = await page.textContent('#output');
  assert.ok(run.endsWith(shown.split('\n')[1]), 'Run shows the same characters');
});

test('the span being evaluated is marked in the editor, line breakpoints stop there, the gutter counts each line', async () => {
  const source = '(def fact (n) ()\n  (if (< n 2)\n      1\n      (* n (fact (- n 1)))))\n(def main () ()\n  (sys 1 (fact 4)))\n';
  let point = await startStepping(source);
  for (let k = 0; k < 6; k++) point = await stepperMove(button('Step ▶'));
  const marked = await page.evaluate(() => [...document.querySelectorAll('#editor .cm-step-span')].map((e) => e.textContent).join(''));
  assert.ok(marked.length > 0);
  const label = top(point).label.trim();
  assert.ok(source.includes(marked), marked);
  void label;
  // A breakpoint on line 4 (the product): click its cell in the gutter.
  const at = await page.evaluate(() => {
    const gutter = document.querySelector('#editor .cm-step-gutter').getBoundingClientRect();
    const line4 = [...document.querySelectorAll('#editor .cm-line')][3].getBoundingClientRect();
    return { x: gutter.left + gutter.width / 2, y: line4.top + line4.height / 2 };
  });
  await page.mouse.click(at.x, at.y);
  assert.equal(await page.evaluate(() => document.getElementById('stepper').dataset.lineBreakpoints), '4');
  const stops = [];
  for (let k = 0; k < 3; k++) {
    const p = await stepperMove(button('Continue'));
    stops.push([p.kind, await page.evaluate(() => document.getElementById('stepper').dataset.line)]);
    const frame = p.frames.find((f) => !f.entering);
    stops[stops.length - 1].push(frame.slots[0]);
  }
  assert.deepEqual(stops, [['enter', '4', 4], ['enter', '4', 3], ['enter', '4', 2]]);
  assert.equal(await page.evaluate(() => document.querySelector('#editor .cm-step-line') !== null), true);
  const back = await stepperMove(button('◀◀ Back to breakpoint'));
  assert.equal(back.frames.find((f) => !f.entering).slots[0], 3);
  // From the keyboard: L clears the breakpoint of the current node's line
  // (line 4 here) and sets it again.
  await page.focus('#stepper .stepper-controls button');
  await page.keyboard.press('l');
  assert.equal(await page.evaluate(() => document.getElementById('stepper').dataset.lineBreakpoints), '');
  await page.keyboard.press('l');
  assert.equal(await page.evaluate(() => document.getElementById('stepper').dataset.lineBreakpoints), '4');
  // The heat map per line: the gutter's counts add up to the evaluations of
  // the nodes that have a place in the source.
  const end = await stepperMove(button('Run to end: heat map'));
  const counted = await page.evaluate(() => {
    const cells = [...document.querySelectorAll('#editor .cm-step-gutter .cm-step-marker[data-count]')];
    return cells.reduce((a, c) => a + Number(c.dataset.count), 0);
  });
  assert.ok(counted > 0 && counted <= end.steps, `${counted} of ${end.steps}`);
  await screenshot(page, 'step-source');
});

test('a run between two moves leaves the recorded run as it was', async () => {
  const source = '(def fact (n) () (if (< n 2) 1 (* n (fact (- n 1)))))\n' +
    '(def main () (i) (do (set i 0) (while (< i 40) (do (sys 1 (fact 12)) (set i (+ i 1))))))\n';
  await startStepping(source);
  await recorded();
  await stepperMove(api('goTo', 500));
  const plain = await stepperMove(button('Next call/return'));
  const plainBack = await stepperMove(button('◀ Previous call/return'));
  await stepperMove(api('goTo', 500));
  // Run uses the same worker and its machine.
  const runs = await page.evaluate(() => Number(document.body.dataset.runs || 0));
  await page.click('#run');
  await page.waitForFunction((r) => Number(document.body.dataset.runs || 0) > r, runs);
  // Run shows the Output tab; the view's moves are asked for directly.
  const after = await stepperMove(api('nextCall'));
  assert.deepEqual({ ...after, wallMs: 0, viewMs: 0 }, { ...plain, wallMs: 0, viewMs: 0 });
  await page.click('#run');
  await page.waitForFunction((r) => Number(document.body.dataset.runs || 0) > r + 1, runs);
  const back = await stepperMove(api('previousCall'));
  assert.deepEqual({ ...back, wallMs: 0, viewMs: 0 }, { ...plainBack, wallMs: 0, viewMs: 0 });
});

test('a run that fails at the stack\'s full depth is placed with its whole chain of calls', async () => {
  await load(oneParameter(5000));
  const located = await page.evaluate(() => Number(document.body.dataset.located || 0));
  await page.click('#run');
  await page.waitForFunction((n) => Number(document.body.dataset.located || 0) > n, located, { timeout: 60000 });
  const where = await page.textContent('#run-where');
  assert.match(where, /in f, line 1/);
  // 4999 frames of f and main's: the chain shows its ends and counts the rest.
  const more = Number(where.match(/… (\d+) more calls/)[1]);
  const shown = await page.$$eval('#run-where .call-chain li:not(.more)', (lis) => lis.length);
  assert.equal(more + shown, 5000);
});
