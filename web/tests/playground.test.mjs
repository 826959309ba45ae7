// The playground in headless Chromium: every example against the command
// line, compile errors, tree pictures, long runs, Stop, share links and the
// deepest legal programs. Screenshots of the main views and the measured
// times are kept in VARLOK_ARTIFACTS_DIR.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, existsSync, mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import {
  startPlayground, stopPlayground, openPlayground, keepTimings, screenshot, commandLine, sourceDir, nativeDir,
} from './harness.mjs';

let server;
let url;
let browser;
let page;
const timings = [];

before(async () => {
  const started = Date.now();
  ({ server, url, browser, page } = await startPlayground());
  const load = await page.evaluate(() => ({
    loaded: performance.getEntriesByType('navigation')[0].loadEventEnd,
    ready: Number(document.body.dataset.readyAt),
  }));
  timings.push(`page load: load event ${load.loaded.toFixed(0)} ms, ready to compile and run (both workers ` +
    `started) ${load.ready.toFixed(0)} ms after navigation; ${Date.now() - started} ms as the test saw it`);
});

after(async () => {
  keepTimings('timings.txt', timings);
  await stopPlayground({ server, browser });
});

const bytesOf = (u8) => Buffer.from(Object.values(u8));

// Sets the editor's text and the input box.
async function load(source, input = '') {
  await page.evaluate(([s, i]) => {
    window.playgroundApi.editor.setText(s);
    window.playgroundApi.input.setText(i);
  }, [source, input]);
}

async function counter(name) {
  return page.evaluate((n) => Number(document.body.dataset[n] || 0), name);
}

// Clicks a button and waits until the counter `name` has moved on.
async function clickAndWait(button, name, timeout = 60000) {
  const before = await counter(name);
  await page.click(button);
  await page.waitForFunction(([n, b]) => Number(document.body.dataset[n] || 0) > b, [name, before], { timeout });
}

async function compiled() {
  return page.evaluate(() => {
    const c = window.playground.compiled;
    return { status: c.status, listing: Array.from(c.listing), object: Array.from(c.object), ms: c.ms,
      errorLine: c.errorLine, shown: document.getElementById('listing').textContent };
  });
}

async function lastRun() {
  return page.evaluate(() => {
    const r = window.playground.lastRun;
    // Long outputs stay in the page: carrying them over costs more than the run.
    return { ...r, output: r.output.length < (1 << 20) ? Array.from(r.output) : null,
      outputLength: r.output.length, shownError: document.getElementById('run-error').textContent,
      errorHidden: document.getElementById('run-error').hidden,
      status_text: document.getElementById('run-status').textContent };
  });
}

const examplesDir = () => join(sourceDir, 'examples');
const exampleNames = () => readdirSync(examplesDir()).filter((f) => f.endsWith('.vl')).map((f) => f.slice(0, -3)).sort();

test('the examples menu holds every program of examples/', async () => {
  const names = await page.$$eval('#examples option', (os) => os.map((o) => o.value).filter(Boolean));
  assert.deepEqual(names, exampleNames());
});

test('every example compiles to varlokc\'s listing and object file and runs to NAME.expected', async () => {
  timings.push('times in ms; page: in the worker, and from the click on Run to the output shown;');
  timings.push('command line: each process as a whole (start included)');
  timings.push('example    steps      page compile  page run  page click-to-output  varlokc  varlok');
  for (const name of exampleNames()) {
    const source = readFileSync(join(examplesDir(), `${name}.vl`));
    const stdinPath = join(examplesDir(), `${name}.stdin`);
    const input = existsSync(stdinPath) ? readFileSync(stdinPath) : Buffer.alloc(0);
    const cli = commandLine(source, input);

    await page.selectOption('#examples', name);
    assert.equal(await page.evaluate(() => window.playgroundApi.input.text()), input.toString('utf8'), `${name}: stdin`);
    await clickAndWait('#compile', 'compiles');
    const c = await compiled();
    assert.equal(c.status, 0, `${name}: compile status`);
    assert.deepEqual(Buffer.from(c.listing), cli.listing, `${name}: listing bytes`);
    assert.equal(c.shown, cli.listing.toString('utf8'), `${name}: listing shown`);
    assert.deepEqual(Buffer.from(c.object), cli.object, `${name}: object file bytes`);

    const clicked = process.hrtime.bigint();
    await clickAndWait('#run', 'runs');
    const pageMs = Number(process.hrtime.bigint() - clicked) / 1e6;
    const r = await lastRun();
    const expected = readFileSync(join(examplesDir(), `${name}.expected`));
    assert.equal(r.status, 0, `${name}: exit status`);
    assert.deepEqual(Buffer.from(r.output), expected, `${name}: output against ${name}.expected`);
    assert.deepEqual(Buffer.from(r.output), cli.output, `${name}: output against varlok`);
    assert.match(r.status_text, new RegExp(`^Exit status 0 · ${r.steps.toLocaleString('en')} steps · `));
    timings.push(`${name.padEnd(9)} ${String(r.steps).padStart(8)} ${c.ms.toFixed(2).padStart(13)} ` +
      `${r.ms.toFixed(2).padStart(9)} ${pageMs.toFixed(1).padStart(21)} ${cli.compileMs.toFixed(1).padStart(8)} ` +
      `${cli.runMs.toFixed(1).padStart(7)}`);
    if (name === 'fact') {
      await screenshot(page, 'output');
      await page.evaluate(() => window.playgroundApi.selectTab('listing'));
      await screenshot(page, 'listing');
    }
  }
  assert.deepEqual(page.errors, []);
});

test('a compile error shows varlokc\'s message and marks its line', async () => {
  const cases = [
    { source: '(def main () ()\n  (sys 1 1))\n(def g (x) ()\n  (sys 1 "open\n', why: 'unexpected end' },
    { source: '; one\n(def main () ()\n\n  (sys 1 (unknown 2)))\n)\n', why: 'stray parenthesis' },
    { source: `(def main () () (sys 1 ${'x'.repeat(40)}))`, why: 'name too long' },
  ];
  for (const c of cases) {
    const cli = commandLine(Buffer.from(c.source));
    assert.notEqual(cli.compileStatus, 0, c.why);
    const m = /at line (\d+)\n$/.exec(cli.listing.toString());
    assert.ok(m, `${c.why}: varlokc names a line`);
    await load(c.source);
    await clickAndWait('#compile', 'compiles');
    const r = await compiled();
    assert.equal(r.status, cli.compileStatus, c.why);
    assert.deepEqual(Buffer.from(r.listing), cli.listing, `${c.why}: message bytes`);
    assert.equal(r.errorLine, Number(m[1]), c.why);
    // The marked line in the editor: its line number in the gutter.
    const marked = await page.$$eval('.cm-error-line', (ls) => ls.map((l) => {
      const view = window.playgroundApi.editor.view;
      return view.state.doc.lineAt(view.posAtDOM(l)).number;
    }));
    assert.deepEqual(marked, [Number(m[1])], c.why);
    assert.match(await page.textContent('#compile-status'), /Compile failed \(exit status 1\): error: .* at line \d+/);
    assert.equal(await page.isDisabled('#download'), true);
  }
  await screenshot(page, 'compile-error');
  // Editing the program clears the mark.
  await page.evaluate(() => window.playgroundApi.editor.setText('(def main () () 0)'));
  assert.equal(await page.locator('.cm-error-line').count(), 0);
});

// The labels of a listing line's tree in print order.
const labelsOf = (line) => line.split(/[()\s]+/).filter(Boolean);

test('a tree picture has the listing\'s nodes, labels and order', async () => {
  const source = readFileSync(join(examplesDir(), 'fact.vl'));
  const cli = commandLine(source);
  const lines = cli.listing.toString().trimEnd().split('\n');
  await load(source.toString());
  await clickAndWait('#compile', 'compiles');
  await page.evaluate(() => window.playgroundApi.selectTab('trees'));
  const pictures = await page.$$eval('svg.tree-svg', (svgs) => svgs.map((svg) => ({
    name: svg.dataset.function,
    labels: [...svg.querySelectorAll('g.node')].map((g) => g.dataset.label.trim()),
    kinds: [...svg.querySelectorAll('g.node')].map((g) => g.dataset.kind),
    edges: svg.querySelectorAll('line.edge').length,
  })));
  // Each function's listing is its name line and its tree line.
  const listed = [];
  for (let i = 0; i < lines.length; i += 2) listed.push({ name: lines[i], labels: labelsOf(lines[i + 1]) });
  assert.deepEqual(pictures.map((p) => p.name), listed.map((l) => l.name));
  for (let i = 0; i < listed.length; i++) {
    assert.deepEqual(pictures[i].labels, listed[i].labels, listed[i].name);
    assert.equal(pictures[i].edges, pictures[i].labels.length - 1, `${listed[i].name}: a tree`);
  }
  // fact's tree in detail: preorder and depth fix the shape. `if` has the
  // condition, lit.1 and the product as its three ordered children.
  const fact = await page.$$eval('svg[data-function=fact] g.node', (gs) =>
    gs.map((g) => `${g.dataset.depth}:${g.dataset.label.trim()}`));
  const call = labelsOf(lines[lines.indexOf('fact') + 1]).find((l) => l.startsWith('call.'));
  assert.deepEqual(fact, ['0:fun.1.1', '1:if', '2:<', '3:get.1', '3:lit.2', '2:lit.1', '2:*', '3:get.1',
    `3:${call}`, '4:-', '5:get.1', '5:lit.1']);
  await screenshot(page, 'trees');

  // Collapsing a node hides its subtree and shows how many nodes it holds.
  await page.locator('svg[data-function=fact] g.node[data-label="* "]').click();
  const after = await page.$$eval('svg[data-function=fact] g.node', (gs) => gs.map((g) => g.dataset.label.trim()));
  assert.deepEqual(after, ['fun.1.1', 'if', '<', 'get.1', 'lit.2', 'lit.1', '*']);
  assert.equal(await page.textContent('svg[data-function=fact] g.node.collapsed .badge'), '+5');
  await page.keyboard.press('Enter');
  assert.equal(await page.locator('svg[data-function=fact] g.node').count(), 12);
});

test('a tree wider than its box pans by dragging and by the arrow keys', async () => {
  await load(readFileSync(join(examplesDir(), 'queens.vl')).toString());
  await clickAndWait('#compile', 'compiles');
  await page.evaluate(() => window.playgroundApi.selectTab('trees'));
  const index = await page.$$eval('#trees .tree-scroll', (ss) => ss.findIndex((s) => s.scrollWidth > s.clientWidth + 100));
  assert.ok(index >= 0, 'queens has a tree wider than its box');
  const scroller = page.locator('#trees .tree-scroll').nth(index);
  await scroller.scrollIntoViewIfNeeded();
  const box = await scroller.boundingBox();
  // Drag from an empty spot near the bottom edge, leftwards.
  await page.mouse.move(box.x + box.width - 20, box.y + box.height - 6);
  await page.mouse.down();
  await page.mouse.move(box.x + 40, box.y + box.height - 6, { steps: 5 });
  await page.mouse.up();
  const dragged = await scroller.evaluate((s) => s.scrollLeft);
  assert.ok(dragged > 100, `dragging panned by ${dragged}`);
  await scroller.focus();
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('ArrowLeft');
  // The keys scroll smoothly, so the position moves a little after the press.
  const handle = await scroller.elementHandle();
  await page.waitForFunction(([s, d]) => s.scrollLeft < d, [handle, dragged], { timeout: 5000 });
  assert.ok(await scroller.evaluate((s) => s.scrollLeft) < dragged);
});

test('an opened object file shows its loaded trees: nil slots, shared and cyclic pairs', async () => {
  const object = readFileSync(join(sourceDir, 'web/tests/fixtures/shared_and_cycle.obj'));
  const cli = commandLine(Buffer.from('(def main () () 0)'));
  assert.ok(cli.object);
  const before = await counter('runs');
  await page.setInputFiles('#open', { name: 'shared_and_cycle.obj', mimeType: 'text/plain', buffer: object });
  await page.waitForFunction((b) => Number(document.body.dataset.runs) > b, before);
  await page.evaluate(() => window.playgroundApi.selectTab('trees'));
  const nodes = await page.$$eval('svg.tree-svg g.node', (gs) =>
    gs.map((g) => [g.dataset.depth, g.dataset.kind, g.dataset.label.trim()].join(':')));
  // Pair 2 is the head of pairs 4 and 6; pair 20 ends do's list and is its
  // own head, so its element leads back into the list.
  assert.equal(await page.textContent('#trees figcaption'), 'main');
  assert.deepEqual(nodes, ['0:op:fun.1.1', '1:op:do', '2:nil:', '2:leaf:lit.5', '2:list:( )', '3:op:lit.1',
    '3:ref:↗ 2', '2:ref:↺ 20']);
  assert.equal(await page.getAttribute('svg g.node.ref:not(.cycle)', 'data-target'), '2');
  const r = await lastRun();
  assert.deepEqual(Buffer.from(r.output), Buffer.from('0 error: unknown op\n\n'));
  await screenshot(page, 'object-trees');
});

test('an endless loop ends with "error: infinite loop" and the page stays responsive', async () => {
  await load('(def main () () (do (sys 1 7) (while 1 0)))');
  const before = await counter('runs');
  await page.click('#run');
  // While the worker runs, the page answers and its timers fire.
  const ticks = await page.evaluate(() => new Promise((resolve) => {
    let n = 0;
    const started = performance.now();
    const id = setInterval(() => {
      n++;
      if (document.body.dataset.running === 'false' || performance.now() - started > 300) {
        clearInterval(id);
        resolve({ n, running: document.body.dataset.running, ms: performance.now() - started });
      }
    }, 10);
  }));
  assert.ok(ticks.n >= 5, `timers fired ${ticks.n} times in ${ticks.ms} ms`);
  await page.waitForFunction((b) => Number(document.body.dataset.runs) > b, before, { timeout: 120000 });
  const r = await lastRun();
  assert.equal(r.status, 1);
  assert.deepEqual(Buffer.from(r.output), Buffer.from('7error: infinite loop\n\n'));
  assert.equal(r.error, 'error: infinite loop');
  assert.equal(r.shownError, 'error: infinite loop');
  assert.equal(await page.textContent('#output'), '7');
  assert.equal(r.steps, 100000002);
  timings.push(`endless loop to "infinite loop" (100000002 steps) in the page: ${r.ms.toFixed(0)} ms`);
  await screenshot(page, 'infinite-loop');
});

test('Stop ends a run early and the next run works', async () => {
  // Prints a tree over and over: far slower per step than a plain loop.
  await load('(def main () (t) (do (set t (new 4)) (while 1 (sys 1 1))))');
  const before = await counter('runs');
  await page.click('#run');
  await page.waitForFunction(() => document.body.dataset.running === 'true');
  await page.click('#stop');
  await page.waitForFunction((b) => Number(document.body.dataset.runs) > b, before, { timeout: 10000 });
  const r = await lastRun();
  assert.equal(r.stopped, true);
  assert.ok(r.outputLength > 0, 'the output printed before Stop is kept');
  assert.equal(await page.isHidden('#run-error'), true);
  assert.equal(await page.textContent('#run-status'), 'Stopped.');
  assert.equal(await page.isDisabled('#stop'), true);
  await load('(def main () () (sys 1 42))');
  await clickAndWait('#run', 'runs');
  const again = await lastRun();
  assert.equal(again.status, 0);
  assert.deepEqual(Buffer.from(again.output), Buffer.from('42'));
});

test('once loaded, the page works offline, Stop and a new worker included', async () => {
  const fresh = await openPlayground(browser, url);
  await fresh.context().setOffline(true);
  try {
    await fresh.evaluate(() => window.playgroundApi.editor.setText('(def main () () (while 1 (sys 1 1)))'));
    await fresh.click('#run');
    await fresh.waitForFunction(() => document.body.dataset.running === 'true');
    await fresh.click('#stop');
    await fresh.waitForFunction(() => Number(document.body.dataset.runs || 0) > 0);
    await fresh.selectOption('#examples', 'gcd');
    await fresh.click('#run');
    await fresh.waitForFunction(() => Number(document.body.dataset.runs || 0) > 1);
    const out = await fresh.evaluate(() => Array.from(window.playground.lastRun.output));
    assert.deepEqual(Buffer.from(out), readFileSync(join(examplesDir(), 'gcd.expected')));
  } finally {
    await fresh.context().close();
  }
});

test('the editor colours the grammar\'s token classes, numbers lines and matches brackets', async () => {
  await load('; note\n(def twice (x) () (+ x -2))\n(def main () () (sys 1 "s (t)"))');
  const classes = await page.$$eval('#editor .cm-line span', (spans) => spans.map((sp) => [sp.textContent, sp.className]));
  const classOf = (text) => (classes.find(([t]) => t === text) || [])[1];
  // The same classes the grammar's own check in .ci/docs expects.
  assert.equal(classOf('; note'), 'tm-comment-line');
  assert.equal(classOf('def'), 'tm-keyword-other');
  assert.equal(classOf('twice'), 'tm-entity-name');
  assert.equal(classOf('+'), 'tm-keyword-operator');
  assert.equal(classOf('-2'), 'tm-constant-numeric');
  assert.equal(classOf('sys'), 'tm-support-function');
  assert.equal(classOf('"s (t)"'), 'tm-string-quoted');
  assert.deepEqual(await page.$$eval('#editor .cm-lineNumbers .cm-gutterElement', (gs) => gs.filter((g) => g.offsetHeight > 0).map((g) => g.textContent)), ['1', '2', '3']);
  // The cursor after main's last ")" marks it and the "(" it closes.
  await page.evaluate(() => {
    const view = window.playgroundApi.editor.view;
    view.focus();
    view.dispatch({ selection: { anchor: view.state.doc.length } });
  });
  const matched = await page.$$eval('.cm-matchingBracket', (ms) => ms.map((m) => m.textContent));
  assert.deepEqual(matched, ['(', ')']);
});

test('Ctrl-Enter in the editor compiles and runs', async () => {
  await load('(def main () () (sys 1 (+ 40 2)))');
  await page.click('.cm-content');
  const before = await counter('runs');
  await page.keyboard.press('Control+Enter');
  await page.waitForFunction((b) => Number(document.body.dataset.runs) > b, before);
  assert.deepEqual(Buffer.from((await lastRun()).output), Buffer.from('42'));
});

test('standard input reaches the program, runtime errors are set apart', async () => {
  const cases = [
    { source: '(def main () () (do (sys 1 (sys 4 0)) (sys 1 (sys 4 0)) (sys 1 (sys 4 0))))', input: 'AB' },
    { source: '(def main () () (do (sys 1 5) (sys 1 (/ 1 0))))', input: '' },
    { source: '(def main () () (do (sys 2 65) (sys 5 0)))', input: '' },
  ];
  for (const c of cases) {
    const cli = commandLine(Buffer.from(c.source), Buffer.from(c.input));
    await load(c.source, c.input);
    await clickAndWait('#run', 'runs');
    const r = await lastRun();
    assert.equal(r.status, cli.runStatus, c.source);
    assert.deepEqual(Buffer.from(r.output), cli.output, c.source);
    if (cli.runStatus !== 0) {
      const text = cli.output.toString();
      assert.equal(r.shownError, text.slice(text.lastIndexOf('error: ')).trimEnd());
    } else {
      assert.equal(r.errorHidden, true);
    }
  }
});

test('the deepest legal programs run in the page as on the command line', async () => {
  const oneParameter = (depth) => `(def f (n) () (if (= n 0) 0 (+ 1 (f (- n 1)))))\n(def main () () (sys 1 (f ${depth - 1})))\n`;
  const noParameter = (depth) => `(let n)\n(def f () () (if (= n 0) 0 (do (set n (- n 1)) (+ 1 (f)))))\n(def main () () (do (set n ${depth - 1}) (sys 1 (f))))\n`;
  const levels = 16657;
  const nested = `(def main () () (sys 1 ${'(-'.repeat(levels)} 1${')'.repeat(levels)}))`;
  assert.equal(nested.length, 49998);
  const cases = [oneParameter(4999), oneParameter(5000), noParameter(9998), noParameter(9999), nested];
  for (const source of cases) {
    const cli = commandLine(Buffer.from(source));
    await load(source);
    await clickAndWait('#run', 'runs', 120000);
    const c = await compiled();
    assert.deepEqual(Buffer.from(c.listing), cli.listing);
    const r = await lastRun();
    assert.equal(r.status, cli.runStatus, source.slice(0, 60));
    assert.deepEqual(Buffer.from(r.output), cli.output, source.slice(0, 60));
  }
});

test('a program that writes into its own code runs as on the command line, however deep it goes after', async () => {
  // touch copies the first code word onto itself: from then on the run goes
  // on in the reference walk, which nests every call.
  const touch = '(let zero) (def touch () () (setv zero 2 (vec zero 2)))\n';
  const r = '(def r (n) () (if n (+ 1 (r (- n 1))) 0))\n';
  const noisy = '(def noisy (k) () (while k (do (sys 1 k) (sys 2 32) (set k (- k 1)))))\n';
  const cases = [
    { why: 'the issue\'s program', source: `${touch}${r}(def main () () (do (touch) (sys 1 (r 2500)) (sys 2 10)))` },
    { why: 'the deepest legal call after the write', source: `${touch}${r}(def main () () (do (touch) (sys 1 (r 4998))))` },
    { why: 'one deeper: the same fault', source: `${touch}${r}(def main () () (do (touch) (sys 1 (r 4999))))` },
    { why: 'output before the write, more than one chunk of it', source:
      `${touch}${r}${noisy}(def main () () (do (noisy 20000) (touch) (sys 1 (r 3000)) (noisy 3)))` },
    { why: 'output of many blocks of uneven length, before the write and after it', source:
      `${touch}${r}${noisy}(def main () () (do (noisy 70000) (touch) (sys 1 (r 3000)) (noisy 70000)))` },
    { why: 'the write at the bottom of a deep recursion', source: `${touch}(def d (n) () (if n (+ 1 (d (- n 1))) (do (touch) ` +
      `(sys 1 7) 0)))\n${r}(def main () () (do (sys 1 (d 4000)) (sys 2 32) (sys 1 (r 4000))))` },
  ];
  for (const c of cases) {
    const cli = commandLine(Buffer.from(c.source));
    assert.equal(cli.compileStatus, 0, c.why);
    await load(c.source);
    await clickAndWait('#run', 'runs', 120000);
    const run = await lastRun();
    assert.equal(run.status, cli.runStatus, c.why);
    assert.equal(run.outputLength, cli.output.length, c.why);
    assert.ok(bytesOf(await page.evaluate(() => window.playground.lastRun.output)).equals(cli.output), c.why);
  }
});

test('a hand-made object file whose calls nest in the reference walk ends as on the command line', async () => {
  // r's definition pair made a do instead of a function header: main's call
  // of it goes to the reference walk, which nests one evaluation in another
  // until the depth limit.
  const made = commandLine(Buffer.from('(def r () () (r))\n(def main () () (r))\n'));
  const lines = made.object.toString('latin1').split('\n');
  const header = lines.findIndex((l) => / 1 19 /.test(l));
  lines[header] = lines[header].replace(/ 1 19 /, ' 1 3 ');
  const object = Buffer.from(lines.join('\n'), 'latin1');
  const dir = mkdtempSync(join(tmpdir(), 'varlok-obj-'));
  let cli;
  try {
    writeFileSync(join(dir, 'r.obj'), object);
    try {
      cli = { output: execFileSync(join(nativeDir, 'varlok'), ['r.obj'], { cwd: dir }), status: 0 };
    } catch (e) {
      cli = { output: e.stdout, status: e.status };
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
  assert.equal(cli.output.toString(), 'error: evaluation too deep\n');
  const runs = await counter('runs');
  await page.setInputFiles('#open', { name: 'r.obj', mimeType: 'text/plain', buffer: object });
  await page.waitForFunction((b) => Number(document.body.dataset.runs || 0) > b, runs, { timeout: 120000 });
  const run = await lastRun();
  assert.equal(run.status, cli.status);
  assert.deepEqual(Buffer.from(run.output), cli.output);
  await page.click('#close-object');
  // The next run is an ordinary one.
  await load('(def main () () (sys 1 3))');
  await clickAndWait('#run', 'runs');
  assert.deepEqual(Buffer.from((await lastRun()).output), Buffer.from('3'));
});

// A page whose workers fail a run on demand: standard input "!" gets the
// reply the worker sends when the core breaks off (the browser's stack ran
// out), "?" makes the worker die with an error nothing catches.
async function pageWithFailingRuns() {
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  await context.route('**/worker.js', async (route) => {
    const response = await route.fetch();
    const body = `(() => {
  let handler = null;
  Object.defineProperty(self, 'onmessage', { configurable: true, get: () => handler, set: (h) => { handler = h; } });
  self.addEventListener('message', (event) => {
    const r = event.data;
    if (r.type === 'run' && r.input[0] === 0x21) {
      self.postMessage({ type: 'failed', id: r.id, message: 'Maximum call stack size exceeded' });
    } else if (r.type === 'run' && r.input[0] === 0x3f) {
      throw new Error('the worker died');
    } else if (handler) {
      handler(event);
    }
  });
})();
${await response.text()}`;
    await route.fulfill({ status: 200, contentType: 'text/javascript', body });
  });
  const p = await context.newPage();
  await p.goto(url);
  await p.waitForFunction(() => document.body.dataset.ready === 'true', null, { timeout: 30000 });
  return p;
}

test('a run that fails in the browser shows the error, replaces its worker, and the next Run works', async () => {
  const p = await pageWithFailingRuns();
  try {
    const runs = () => p.evaluate(() => Number(document.body.dataset.runs || 0));
    const setInput = (text) => p.evaluate(([t]) => {
      window.playgroundApi.editor.setText('(def main () () (do (sys 1 41) (sys 2 10)))');
      window.playgroundApi.input.setText(t);
    }, [text]);
    for (const [input, message] of [['!', 'Maximum call stack size exceeded'], ['?', 'the worker died']]) {
      await setInput(input);
      await p.evaluate(() => { window.failedWorker = window.varlokWorkers.runner.worker; });
      const before = await runs();
      await p.click('#run');
      await p.waitForFunction((b) => Number(document.body.dataset.runs || 0) > b, before, { timeout: 20000 });
      const seen = await p.evaluate(() => ({
        running: document.body.dataset.running,
        status: document.getElementById('run-status').textContent,
        error: document.getElementById('run-error').hidden ? null : document.getElementById('run-error').textContent,
        stop: document.getElementById('stop').disabled,
      }));
      assert.equal(seen.running, 'false', input);
      assert.match(seen.status, /^Failed in the browser/, input);
      assert.ok(seen.error && seen.error.includes(message), `${input}: ${seen.error}`);
      assert.equal(seen.stop, true, input);
      await p.waitForFunction(() => window.varlokWorkers.runner.worker &&
        window.varlokWorkers.runner.worker !== window.failedWorker, null, { timeout: 20000 });
      // The next Run works, on the new worker.
      await setInput('');
      const again = await runs();
      await p.click('#run');
      await p.waitForFunction((b) => Number(document.body.dataset.runs || 0) > b, again, { timeout: 20000 });
      const ok = await p.evaluate(() => ({ status: window.playground.lastRun.status,
        output: new TextDecoder().decode(window.playground.lastRun.output),
        error: document.getElementById('run-error').hidden }));
      assert.deepEqual(ok, { status: 0, output: '41\n', error: true }, input);
    }
    // The run being stepped goes with the worker: a move says so, and Start
    // steps through it again.
    const moved = async (action) => {
      const b = await p.evaluate(() => Number(document.getElementById('stepper').dataset.moves || 0));
      await action();
      await p.waitForFunction((m) => Number(document.getElementById('stepper').dataset.moves || 0) > m, b);
      return p.evaluate(() => window.playgroundApi.stepper.state.point);
    };
    await setInput('');
    await moved(() => p.click('#step'));
    await moved(() => p.click('#stepper .stepper-controls button:text-is("Step ▶")'));
    await setInput('!');
    const before = await runs();
    await p.click('#run');
    await p.waitForFunction((b) => Number(document.body.dataset.runs || 0) > b, before, { timeout: 20000 });
    await p.click('#tab-stepper');
    await moved(() => p.click('#stepper .stepper-controls button:text-is("Step ▶")'));
    assert.match(await p.textContent('#stepper .status'), /could not follow this run: the run being stepped is gone.*press Start/);
    await setInput('');
    assert.equal((await moved(() => p.click('#stepper .stepper-controls button:text-is("Start")'))).step, 1);
    assert.equal((await moved(() => p.click('#stepper .stepper-controls button:text-is("Step ▶")'))).step, 2);
  } finally {
    await p.context().close();
  }
});

test('an object file downloads, and an opened one runs', async () => {
  const source = readFileSync(join(examplesDir(), 'gcd.vl'));
  const cli = commandLine(source);
  await load(source.toString());
  await clickAndWait('#compile', 'compiles');
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#download')]);
  assert.equal(download.suggestedFilename(), 'a.obj');
  const path = await download.path();
  assert.deepEqual(readFileSync(path), cli.object);
  // Open a different program's object file: the run is that program's.
  const other = commandLine(readFileSync(join(examplesDir(), 'fib.vl')));
  const before = await counter('runs');
  await page.setInputFiles('#open', { name: 'fib.obj', mimeType: 'text/plain', buffer: other.object });
  await page.waitForFunction((b) => Number(document.body.dataset.runs) > b, before);
  const r = await lastRun();
  assert.deepEqual(Buffer.from(r.output), other.output);
  // A broken object file gets varlok's refusal.
  await page.setInputFiles('#open', { name: 'bad.obj', mimeType: 'text/plain', buffer: Buffer.from('8 8\n2 1 16') });
  await page.waitForFunction((b) => Number(document.body.dataset.runs) > b + 1, before);
  const bad = await lastRun();
  assert.equal(bad.status, 1);
  assert.equal(bad.error, 'error: bad object file');
});

test('a share link restores the program and its input', async () => {
  const source = '; shared\n(def main () (c) (do (set c (sys 4 0)) (sys 1 c)))\n; ünïcödé in a comment\n';
  await load(source, 'Z\n');
  await page.click('#share');
  await page.waitForFunction(() => location.hash.startsWith('#p='));
  const link = await page.evaluate(() => location.href);
  const other = await openPlayground(browser, link.slice(0, link.indexOf('#')), { hash: link.slice(link.indexOf('#')) });
  assert.equal(await other.evaluate(() => window.playgroundApi.editor.text()), source);
  assert.equal(await other.evaluate(() => window.playgroundApi.input.text()), 'Z\n');
  await other.click('#run');
  await other.waitForFunction(() => Number(document.body.dataset.runs) > 0);
  const out = await other.evaluate(() => Array.from(window.playground.lastRun.output));
  assert.deepEqual(Buffer.from(out), Buffer.from('90'));
  await other.context().close();
});

test('on a narrow screen the page is one column and works from the keyboard', async () => {
  const narrow = await openPlayground(browser, url, { viewport: { width: 390, height: 844 } });
  const width = await narrow.evaluate(() => document.documentElement.scrollWidth);
  assert.ok(width <= 390, `no sideways scrolling (${width})`);
  // Tab from the start reaches the examples menu, and keys choose and run.
  await narrow.keyboard.press('Tab');
  await narrow.keyboard.press('Tab');
  assert.equal(await narrow.evaluate(() => document.activeElement.id), 'examples');
  await narrow.selectOption('#examples', 'fib');
  await narrow.focus('#run');
  await narrow.keyboard.press('Enter');
  await narrow.waitForFunction(() => Number(document.body.dataset.runs) > 0);
  const out = await narrow.evaluate(() => Array.from(window.playground.lastRun.output));
  assert.deepEqual(Buffer.from(out), readFileSync(join(examplesDir(), 'fib.expected')));
  await screenshot(narrow, 'narrow');
  await narrow.context().close();
});

// --- The step-through view ------------------------------------------------

async function stepperMove(action) {
  const before = await page.evaluate(() => Number(document.getElementById('stepper').dataset.moves || 0));
  await action();
  await page.waitForFunction((b) => Number(document.getElementById('stepper').dataset.moves || 0) > b, before,
    { timeout: 60000 });
  return page.evaluate(() => window.playgroundApi.stepper.state.point);
}

const stepperButton = (text) => () => page.click(`#stepper .stepper-controls button:text-is("${text}")`);

// The label and kind of the node with a key, from the step view's pictures.
async function nodeOf(key) {
  return page.evaluate((k) => {
    const g = [...document.querySelectorAll('#stepper g.node')].find((n) => n.dataset.keys.split(' ').includes(k));
    return g ? { label: g.dataset.label.trim(), kind: g.dataset.kind, classes: g.getAttribute('class') } : null;
  }, key);
}

async function startStepping(source, input = '') {
  await load(source, input);
  return stepperMove(() => page.click('#step'));
}

test('stepping visits the nodes in the order the reference walk evaluates them', async () => {
  const source = '(def twice (x) () (+ x x))\n' +
    '(def main () (i) (do (set i 0) (while (< i 2) (set i (+ i 1))) (if (= i 2) (sys 1 (twice i)))))\n';
  let point = await startStepping(source);
  const seen = [];
  while (point.kind === 'enter') {
    const top = point.active[point.active.length - 1];
    const node = await nodeOf(top.key);
    seen.push(node ? node.label : top.key);
    assert.ok(node && node.classes.includes('current'), `step ${point.step} is highlighted`);
    point = await stepperMove(stepperButton('Step ▶'));
  }
  // main's header, do, then each element in order; while tests before each
  // body; if tests and takes its branch; the call pushes its argument and
  // evaluates the callee's header, then its body.
  // Headers are shown as loaded (frame shapes), calls as resolved.
  assert.deepEqual(seen, [
    'fun.2.2', 'do',
    'put.1', 'lit.0',
    'while', '<', 'get.1', 'lit.2', 'put.1', '+', 'get.1', 'lit.1',
    '<', 'get.1', 'lit.2', 'put.1', '+', 'get.1', 'lit.1',
    '<', 'get.1', 'lit.2',
    'if', '=', 'get.1', 'lit.2', 'sys.1', 'call.10', 'get.1', 'fun.1.2', '+', 'get.1', 'get.1',
  ]);
  assert.equal(point.kind, 'end');
  assert.equal(point.output, '4');
  // The same number of evaluations as a run of the fast evaluator.
  await clickAndWait('#run', 'runs');
  assert.equal((await lastRun()).steps, seen.length);
  assert.equal(point.steps, seen.length);
});

test('the step view shows frame slots, values returned and the stack', async () => {
  const source = '(def f (a b) (c) (do (set c (+ a b)) (sys 1 c)))\n(def main () () (do (f 3 4) (f 10 20)))\n';
  let point = await startStepping(source);
  // On to the second (sys 1 c): its frame holds a, b and the local c.
  const sysKey = await page.evaluate(() => [...document.querySelectorAll('#stepper g.node')]
    .find((g) => g.dataset.label.trim() === 'sys.1').dataset.keys);
  await page.evaluate((k) => {
    const g = [...document.querySelectorAll('#stepper g.node')].find((n) => n.dataset.keys === k);
    g.dispatchEvent(new MouseEvent('click', { shiftKey: true, bubbles: true }));
  }, sysKey);
  point = await stepperMove(stepperButton('Continue'));
  assert.equal(point.kind, 'enter');
  assert.equal(point.active[point.active.length - 1].key, sysKey);
  assert.deepEqual(point.frames.map((f) => [f.args, f.slots]), [[2, [3, 4, 7]], [0, []]]);
  assert.equal(point.frames[0].fp, point.fp);
  assert.equal(point.output, '');
  // The stack holds the two arguments, the local and the saved FP above main's frame.
  assert.deepEqual(point.stack.slice(-4), [3, 4, 7, point.frames[1].fp]);
  point = await stepperMove(stepperButton('Continue'));
  assert.deepEqual(point.frames[0].slots, [10, 20, 30]);
  assert.equal(point.output, '7');
  const slotsShown = await page.textContent('#stepper .stepper-side table');
  assert.match(slotsShown, /a = 10 \(parameter 1\), b = 20 \(parameter 2\), c = 30 \(local 3\)/);
  await screenshot(page, 'step-through');
  // Next call or return stops where f returns; its value is shown beside it.
  point = await stepperMove(stepperButton('Next call/return'));
  assert.equal(point.kind, 'return');
  assert.equal(point.value, 0);
  assert.equal(point.frames.length, 1);
  assert.match(await page.textContent('#stepper .status'), /^After step \d+: f returned 0\./);
});

test('a step back returns to the state before', async () => {
  const source = readFileSync(join(examplesDir(), 'gcd.vl')).toString();
  let point = await startStepping(source);
  for (let i = 0; i < 40; i++) point = await stepperMove(stepperButton('Step ▶'));
  const before = point;
  const after = await stepperMove(stepperButton('Step ▶'));
  assert.notDeepEqual(after.active, before.active);
  const back = await stepperMove(stepperButton('◀ Back'));
  assert.deepEqual(back, before);
  // The same from the keyboard: → and ← step, Home starts again.
  await page.focus('#stepper .stepper-controls button');
  const keyed = await stepperMove(() => page.keyboard.press('ArrowRight'));
  assert.deepEqual(keyed, after);
  assert.deepEqual(await stepperMove(() => page.keyboard.press('ArrowLeft')), before);
  assert.equal((await stepperMove(() => page.keyboard.press('Home'))).step, 1);
  for (let i = 0; i < 41; i++) await stepperMove(() => page.keyboard.press('ArrowRight'));
  // C runs on to the end; the focus stays on a button of the view that can
  // still move, so the keys go on working.
  const end = await stepperMove(() => page.keyboard.press('c'));
  assert.equal(end.kind, 'end');
  assert.equal(await page.evaluate(() => document.activeElement.closest('.stepper-controls') !== null
    && !document.activeElement.disabled), true);
  assert.equal((await stepperMove(() => page.keyboard.press('ArrowLeft'))).step, end.step);
  assert.equal((await stepperMove(() => page.keyboard.press('Home'))).step, 1);
  for (let i = 0; i < 41; i++) await stepperMove(() => page.keyboard.press('ArrowRight'));
  // From a return, Back goes to the evaluation that came before it.
  const ret = await stepperMove(stepperButton('Next call/return'));
  const previous = await stepperMove(stepperButton('◀ Back'));
  assert.equal(previous.kind, 'enter');
  assert.equal(previous.step, ret.kind === 'return' ? ret.step : ret.step - 1);
});

test('a fatal error in the step view stops on the node that caused it', async () => {
  const cases = [
    { source: '(def main () () (do (sys 1 1) (sys 1 (/ 5 (- 2 2)))))', label: '/', message: 'error: division by zero' },
    { source: '(def main () (b) (do (set b (new 2)) (sys 1 (vec b 200000))))', label: 'ldx.1', message: 'error: access memory out of bound' },
    { source: '(def main () () (sys 7 5))', label: 'sys.7', message: 'error: undef sys' },
  ];
  for (const c of cases) {
    let point = await startStepping(c.source);
    point = await stepperMove(stepperButton('Continue'));
    assert.equal(point.kind, 'error', c.source);
    assert.equal(point.status, 1);
    assert.ok(point.output.endsWith(`${c.message}\n`), point.output);
    const node = await nodeOf(point.active[point.active.length - 1].key);
    assert.equal(node.label, c.label, c.source);
    assert.match(node.classes, /failed/);
    assert.match(await page.textContent('#stepper .status'), new RegExp(`${c.message} at ${c.label.replace('/', '\\/')}`));
  }
  await screenshot(page, 'step-error');
});

test('the heat map counts add up to the run\'s steps', async () => {
  for (const name of ['fact', 'sort', 'tree']) {
    const source = readFileSync(join(examplesDir(), `${name}.vl`)).toString();
    await load(source);
    await clickAndWait('#run', 'runs');
    const steps = (await lastRun()).steps;
    await stepperMove(() => page.click('#step'));
    const point = await stepperMove(stepperButton('Run to end: heat map'));
    assert.equal(point.kind, 'end');
    const total = Object.values(point.counts).reduce((a, b) => a + b, 0);
    assert.equal(total, steps, name);
    // The table's last row is the sum, and the pictures carry the counts.
    const rows = await page.$$eval('#stepper .heat-table tbody tr', (trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent)));
    assert.deepEqual(rows[rows.length - 1], ['all', String(steps)]);
    assert.equal(rows.slice(0, -1).reduce((a, r) => a + Number(r[1]), 0), steps);
    const drawn = await page.$$eval('#stepper g.node[data-count]', (gs) => gs.map((g) => Number(g.dataset.count)));
    assert.ok(drawn.some((n) => n > 1), name);
    if (name === 'fact') await screenshot(page, 'heat-map');
  }
});

test('a run nested deeper than the browser\'s stack steps to its end, and the view goes on', async () => {
  const deep = '(def f (n) () (if (= n 0) 0 (+ 1 (f (- n 1)))))\n(def main () () (sys 1 (f 4998)))\n';
  await startStepping(deep);
  const end = await stepperMove(stepperButton('Run to end: heat map'));
  assert.equal(end.output, '4998');
  assert.match(await page.textContent('#stepper .status'), /^The run ended after \d+ steps with exit status 0/);
  // A small program steps at once after it.
  const point = await startStepping('(def main () () (sys 1 5))');
  assert.equal(point.kind, 'enter');
  assert.equal(point.step, 1);
  assert.equal((await stepperMove(stepperButton('Continue'))).output, '5');
  // The same program runs in full.
  await load(deep);
  await clickAndWait('#run', 'runs');
  assert.deepEqual(Buffer.from((await lastRun()).output), Buffer.from('4998'));
});

test('the README\'s picture: fact stopped at a breakpoint in the step view', async () => {
  const wide = await openPlayground(browser, url, { viewport: { width: 1500, height: 940 } });
  await wide.selectOption('#examples', 'fact');
  await wide.click('#step');
  await wide.waitForFunction(() => Number(document.getElementById('stepper').dataset.moves || 0) > 0);
  // A breakpoint on fact's product; the third time it is reached, 2! is on its way.
  const times = await wide.evaluate(async () => {
    const g = [...document.querySelectorAll('#stepper svg[data-function=fact] g.node')]
      .find((n) => n.dataset.label.trim() === '*');
    g.dispatchEvent(new MouseEvent('click', { shiftKey: true, bubbles: true }));
    const points = [];
    for (let i = 0; i < 3; i++) points.push(await window.playgroundApi.stepper.resume());
    return points.map((p) => p.frames.map((f) => f.slots));
  });
  // The first time n is 2 (0! and 1! take the other branch); each stop has
  // one more frame of fact below main's.
  assert.deepEqual(times[0].slice(0, -1), [[2]]);
  assert.deepEqual(times[1].slice(0, -1), [[3]]);
  assert.deepEqual(times[2].slice(0, -1), [[2], [3]]);
  await wide.evaluate(() => window.scrollTo(0, 0));
  await screenshot(wide, 'playground');
  await wide.context().close();
});
