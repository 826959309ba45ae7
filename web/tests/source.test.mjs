// The program's source beside the trees and the runs, in headless Chromium:
// the names on tree nodes, a node's span highlighted in the editor and the
// nodes made from the cursor's spot, the index of functions and every tree
// opening with its root in view, and a run's fatal error shown after its
// output with its function, line and calls. Screenshots are kept in
// VARLOK_ARTIFACTS_DIR.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  startPlayground, stopPlayground, screenshot, commandLine, sourceDir,
} from './harness.mjs';

let server;
let url;
let browser;
let page;

before(async () => {
  ({ server, url, browser, page } = await startPlayground());
});

after(() => stopPlayground({ server, browser }));

const examplesDir = () => join(sourceDir, 'examples');
const exampleNames = () => readdirSync(examplesDir()).filter((f) => f.endsWith('.vl')).map((f) => f.slice(0, -3)).sort();

async function counter(name) {
  return page.evaluate((n) => Number(document.body.dataset[n] || 0), name);
}

async function waitPast(name, count, timeout = 60000) {
  await page.waitForFunction(([n, b]) => Number(document.body.dataset[n] || 0) > b, [name, count], { timeout });
}

async function compileText(source) {
  await page.evaluate((s) => {
    window.playgroundApi.editor.setText(s);
    document.getElementById('stdin').value = '';
  }, source);
  const before = await counter('compiles');
  await page.click('#compile');
  await waitPast('compiles', before);
}

// The drawn nodes of the Trees tab: text, name, keys and whether marked.
async function drawnNodes(selector = '#trees g.node') {
  return page.$$eval(selector, (gs) => gs.map((g) => ({
    text: g.querySelector('text')?.textContent || '',
    label: g.dataset.label.trim(),
    name: g.dataset.name || '',
    keys: g.dataset.keys,
    fn: g.closest('svg').dataset.function,
    hit: g.classList.contains('source-hit'),
  })));
}

// The text of the editor's highlighted span ('' when there is none).
const shownSpan = () => page.evaluate(() => [...document.querySelectorAll('#editor .cm-source-span')]
  .map((e) => e.textContent).join(''));

// Puts the editor's cursor at byte `offset` of an ASCII source.
async function cursorAt(offset) {
  await page.evaluate((at) => window.playgroundApi.editor.view.dispatch({ selection: { anchor: at } }), offset);
}

const marked = async () => (await drawnNodes()).filter((n) => n.hit).map((n) => `${n.fn}:${n.text}`);

const FACT = '(def fact (n) () (if (< n 2) 1 (* n (fact (- n 1)))))\n'
  + '(let count)\n'
  + '(enum 3 three)\n'
  + '(def main () (s) (do (set count three) (set s "hi") (sys 1 (fact count))))\n';

test('tree nodes are labelled as in the listing and with the names their words refer to', async () => {
  await compileText(FACT);
  await page.evaluate(() => window.playgroundApi.selectTab('trees'));
  const nodes = await drawnNodes();
  const texts = nodes.map((n) => `${n.fn}:${n.text}`);
  for (const t of ['fact:fun.1.1 fact', 'fact:get.1 n', 'fact:call.18 fact', 'main:st.0 count', 'main:lit.3 three',
    'main:put.1 s', 'main:str.1 "hi"', 'main:ld.0 count', 'main:call.18 fact', 'fact:lit.2', 'fact:if']) {
    assert.ok(texts.includes(t), `${t} in ${texts.join(', ')}`);
  }
  // Words that name nothing keep the printer's label alone.
  for (const n of nodes) if (!n.name) assert.equal(n.text, n.label);
  await screenshot(page, 'source-trees-names');
});

test('every example\'s named nodes stand on the name in their span of the source', async () => {
  for (const name of exampleNames()) {
    const source = readFileSync(join(examplesDir(), `${name}.vl`));
    await compileText(source.toString());
    const map = await page.evaluate(() => window.playground.compiled.source);
    assert.ok(map, name);
    const nodes = await drawnNodes();
    let named = 0;
    for (const n of nodes) {
      if (!n.name) continue;
      named++;
      assert.equal(n.text, `${n.label} ${n.name}`);
      // A function's header is named after its function.
      if (n.label.startsWith('fun.')) {
        assert.equal(n.name, n.fn, name);
        continue;
      }
      const key = n.keys.split(' ')[0];
      const pair = map.pairs[key.slice(1)];
      const span = pair.h || pair.s;
      const text = source.subarray(span[4], span[5]).toString();
      // A name is the token itself, or the variable an access form reads.
      assert.ok(text === n.name || (text.endsWith(n.name) && /\s/.test(text[text.length - n.name.length - 1])),
        `${name}: ${n.text} stands on "${text}"`);
    }
    assert.ok(named > 0, `${name} has named nodes`);
  }
});

test('pointing at or selecting a node highlights its span in the editor', async () => {
  await compileText(FACT);
  await page.evaluate(() => window.playgroundApi.selectTab('trees'));
  const map = await page.evaluate(() => window.playground.compiled.source);
  // The second `n` of fact's body: the one in (* n ...).
  const gets = page.locator('svg[data-function=fact] g.node[data-name=n]');
  await gets.nth(1).hover();
  assert.equal(await shownSpan(), 'n');
  const key = await gets.nth(1).getAttribute('data-keys');
  const span = map.pairs[key.slice(1)].s;
  assert.equal(span[4], FACT.indexOf('(* n') + 3);
  assert.deepEqual(span.slice(0, 4), [1, 35, 1, 35]);
  // An operation's node stands for its whole list.
  await page.locator('svg[data-function=fact] g.node[data-label="* "]').hover();
  assert.equal(await shownSpan(), '(* n (fact (- n 1)))');
  await page.locator('svg[data-function=main] g.node[data-label^="fun"]').hover();
  assert.equal(await shownSpan(), FACT.slice(FACT.indexOf('(def main'), -1));
  // Selected (focused) from the keyboard, a node keeps its span shown once
  // the pointer leaves the trees.
  await page.locator('svg[data-function=main] g.node[data-name=three]').focus();
  await page.mouse.move(5, 5);
  assert.equal(await shownSpan(), 'three');
  await screenshot(page, 'source-node-span');
  await page.locator('#tab-trees').focus();
  assert.equal(await shownSpan(), '');
});

test('the cursor in the editor marks the nodes made from that spot', async () => {
  await compileText(FACT);
  await page.evaluate(() => window.playgroundApi.selectTab('trees'));
  const cases = [
    ['on the name of a recursive call', FACT.indexOf('fact (-') + 1, ['fact:call.18 fact']],
    ['just behind that name', FACT.indexOf('fact (-') + 4, ['fact:call.18 fact']],
    ['on the "(" of (- n 1)', FACT.indexOf('(- n'), ['fact:-']],
    ['on a number', FACT.indexOf('2)'), ['fact:lit.2']],
    ['on a global read', FACT.lastIndexOf('count'), ['main:ld.0 count']],
    ['just behind it, on the ")" of its list', FACT.lastIndexOf('count') + 5, ['main:ld.0 count']],
    ['on the variable of a set', FACT.indexOf('count three') + 2, ['main:st.0 count']],
    ['on a string', FACT.indexOf('"hi"') + 2, ['main:str.1 "hi"']],
    ['on def, the whole form', FACT.indexOf('(def main') + 2, ['main:fun.0.1 main']],
    ['in a let form, which makes no code', FACT.indexOf('(let') + 2, []],
  ];
  for (const [what, offset, expected] of cases) {
    await cursorAt(offset);
    assert.deepEqual(await marked(), expected, what);
  }
  // An edit ends the link until the next compile.
  await cursorAt(FACT.indexOf('(- n'));
  await page.evaluate(() => window.playgroundApi.editor.view.dispatch({ changes: { from: 0, insert: ' ' } }));
  await cursorAt(FACT.indexOf('2)') + 1);
  assert.deepEqual(await marked(), ['fact:-']);
});

test('a large program gets an index of functions, and every tree opens with its root in view', async () => {
  const source = readFileSync(join(sourceDir, 'selfhost/compiler.vl')).toString();
  await compileText(source);
  await page.evaluate(() => window.playgroundApi.selectTab('trees'));
  const captions = await page.$$eval('#trees figcaption', (cs) => cs.map((c) => c.textContent));
  assert.equal(captions.length, 44);
  const index = await page.$$eval('#trees nav.tree-index option', (os) => os.map((o) => o.textContent));
  assert.deepEqual(index, ['choose…', ...captions]);
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  // Every root stands inside its box, however wide the tree.
  const roots = await page.$$eval('#trees figure.tree', (fs) => fs.map((f) => {
    const box = f.querySelector('.tree-scroll').getBoundingClientRect();
    const root = f.querySelector('g.node[data-depth="0"]').getBoundingClientRect();
    const svg = f.querySelector('svg').getBoundingClientRect();
    return { name: f.dataset.function, inside: root.left >= box.left && root.right <= box.right,
      wide: svg.width > box.width };
  }));
  for (const r of roots) assert.ok(r.inside, `${r.name}: root in view`);
  assert.ok(roots.some((r) => r.wide), 'some tree is wider than its box');
  // The tidy layout is never wider than subtrees set side by side, each as
  // wide as its widest row (the same boxes, 10 px apart), and for most of
  // these trees narrower.
  const widths = await page.$$eval('#trees svg.tree-svg', (svgs) => svgs.map((svg) => {
    const nodes = [...svg.querySelectorAll('g.node')].map((g) => ({
      w: Number(g.querySelector('rect').getAttribute('width')), depth: Number(g.dataset.depth), kids: [] }));
    const open = [];
    for (const n of nodes) {
      while (open.length && open[open.length - 1].depth >= n.depth) open.pop();
      if (open.length) open[open.length - 1].kids.push(n);
      open.push(n);
    }
    for (let i = nodes.length - 1; i >= 0; i--) {
      const n = nodes[i];
      const row = n.kids.reduce((sum, c) => sum + c.span, 0) + 10 * Math.max(0, n.kids.length - 1);
      n.span = Math.max(n.w, row);
    }
    const xs = [...svg.querySelectorAll('g.node rect')].map((r) => [Number(r.getAttribute('x')),
      Number(r.getAttribute('x')) + Number(r.getAttribute('width'))]);
    return { tidy: Math.max(...xs.map((x) => x[1])) - Math.min(...xs.map((x) => x[0])), sideBySide: nodes[0].span };
  }));
  for (const w of widths) assert.ok(w.tidy <= w.sideBySide + 0.5, JSON.stringify(w));
  assert.ok(widths.filter((w) => w.tidy < 0.9 * w.sideBySide).length > widths.length / 2);
  // The index leads to a function's tree.
  const target = captions[30];
  await page.selectOption('#trees nav.tree-index select', { label: target });
  // Its caption shows just below the index, which stays in view.
  const shown = await page.evaluate((name) => {
    const f = [...document.querySelectorAll('#trees figure.tree')].find((x) => x.dataset.function === name);
    const nav = document.querySelector('#trees nav.tree-index').getBoundingClientRect();
    const r = f.getBoundingClientRect();
    return nav.top >= 0 && r.top >= nav.bottom && r.top < nav.bottom + 40
      && document.activeElement === f.querySelector('.tree-scroll');
  }, target);
  assert.ok(shown, `${target}'s tree is in view`);
  await screenshot(page, 'source-index');
  // The cursor on a spot whose node lies in a collapsed list opens the
  // lists above it and marks it; elsewhere in the source a spot marks its
  // own node.
  const map = await page.evaluate(() => window.playground.compiled.source);
  // An operation with arguments: in preorder the next node lies deeper.
  const nth = await page.$$eval(`#trees svg[data-function="${target}"] g.node`, (gs) => gs.findIndex(
    (g, i) => g.classList.contains('op') && g.dataset.depth === '2' && gs[i + 1]?.dataset.depth === '3'));
  await page.locator(`#trees svg[data-function="${target}"] g.node`).nth(nth).click();
  const collapsed = await page.$eval('#trees g.node.collapsed', (g) => ({
    keys: g.dataset.keys, fn: g.closest('svg').dataset.function }));
  assert.equal(collapsed.fn, target);
  const span = map.pairs[collapsed.keys.slice(1)].s;
  const drawnBefore = (await drawnNodes()).length;
  await cursorAt(span[5] - 2);
  const hits = await marked();
  assert.equal(hits.length, 1, hits.join(', '));
  assert.ok(hits[0].startsWith(`${collapsed.fn}:`), hits[0]);
  assert.ok((await drawnNodes()).length > drawnBefore, 'the collapsed list was opened');
  await cursorAt(source.lastIndexOf('(sys 1 ') + 1);
  assert.deepEqual((await marked()).map((h) => h.split(':')[1]), ['sys.1']);
});

async function runText(source) {
  await page.evaluate((s) => {
    window.playgroundApi.editor.setText(s);
    document.getElementById('stdin').value = '';
  }, source);
  const before = await counter('located');
  await page.click('#run');
  await waitPast('located', before);
  return page.evaluate(() => ({
    output: document.getElementById('output').textContent,
    error: document.getElementById('run-error').textContent,
    order: [...document.querySelectorAll('#view-output > *')].filter((e) => !e.hidden).map((e) => e.id),
    head: document.querySelector('#run-where .run-where-head')?.textContent || '',
    chain: [...document.querySelectorAll('#run-where .call-chain li')].map((li) => li.textContent),
    marked: window.playgroundSource.marks.runErrorLine(),
    gutter: [...document.querySelectorAll('#editor .cm-run-error-gutter .cm-gutterElement')]
      .map((e) => e.textContent).filter(Boolean),
    line: document.querySelector('#editor .cm-run-error-line')?.textContent || null,
  }));
}

test('a large program\'s trees on screen and its index are drawn first, the others soon after', async () => {
  const source = readFileSync(join(sourceDir, 'selfhost/compiler.vl')).toString();
  await page.evaluate((s) => window.playgroundApi.editor.setText(s), source);
  await page.evaluate(() => { window.playgroundApi.selectTab('trees'); window.scrollTo(0, 0); });
  const before = await counter('compiles');
  // What is drawn when the compile's reply has been shown, before the page
  // gets back to its event loop.
  const first = await page.evaluate(async () => {
    const started = performance.now();
    await window.playgroundApi.compile();
    const figures = [...document.querySelectorAll('#trees figure.tree')];
    const last = document.querySelector('#trees nav.tree-index select');
    const seen = {
      ms: performance.now() - started,
      figures: figures.length,
      drawn: figures.map((f) => !!f.querySelector('svg')),
      onScreen: figures.map((f) => f.getBoundingClientRect().top < innerHeight),
      nodes: document.querySelectorAll('#trees g.node').length,
      index: !!last,
    };
    // A function chosen in the index is drawn at once, and so is one whose
    // nodes the cursor in the editor marks.
    const view = window.playgroundApi.editor.view;
    const at = view.state.doc.toString().lastIndexOf('(def ');
    const before = figures[figures.length - 1].querySelector('svg');
    view.dispatch({ selection: { anchor: at + 1 } });
    seen.marked = !before && !!figures[figures.length - 1].querySelector('g.node.source-hit');
    last.value = String(figures.length - 2);
    last.dispatchEvent(new Event('change'));
    seen.chosen = !!figures[figures.length - 2].querySelector('svg g.node');
    window.scrollTo(0, 0);
    return seen;
  });
  await waitPast('compiles', before);
  const all = await page.evaluate(() => ({
    drawn: [...document.querySelectorAll('#trees figure.tree')].filter((f) => f.querySelector('svg')).length,
    nodes: document.querySelectorAll('#trees g.node').length,
  }));
  assert.equal(first.figures, 44);
  assert.ok(first.index, 'the index is there at once');
  first.onScreen.forEach((on, i) => { if (on) assert.ok(first.drawn[i], `picture ${i} is on screen and drawn`); });
  assert.ok(first.nodes * 4 < all.nodes, `${first.nodes} of ${all.nodes} nodes at first`);
  assert.ok(first.chosen);
  assert.ok(first.marked, 'the picture the cursor marks nodes in is drawn');
  assert.equal(all.drawn, 44);
  // A compile while the trees of the one before are still being drawn ends
  // that drawing.
  const stale = await page.evaluate(async () => {
    await window.playgroundApi.compile();
    const old = document.querySelectorAll('#trees figure.tree')[40];
    window.playgroundApi.editor.setText('(def main () () 1)');
    await window.playgroundApi.compile();
    await new Promise((resolve) => setTimeout(resolve, 600));
    return { drawn: !!old.querySelector('svg'), figures: document.querySelectorAll('#trees figure.tree').length };
  });
  assert.deepEqual(stale, { drawn: false, figures: 1 });
  console.log(`selfhost/compiler.vl: the compile shown with ${first.nodes} of ${all.nodes} tree nodes drawn, ` +
    `${first.ms.toFixed(0)} ms after the request`);
});

test('a fatal error follows its output, with the function, line and calls where it happened', async () => {
  const divide = '(def div (a b) () (/ a b))\n'
    + '(def f (n) ()\n'
    + '  (if (= n 0)\n'
    + '      (div 1 n)\n'
    + '      (f (- n 1))))\n'
    + '(def main () () (do (sys 1 7) (sys 2 10) (sys 1 (f 2))))\n';
  const cases = [
    { what: 'a division by zero two calls deep', source: divide, head: 'in div, line 1',
      chain: ['div, line 1', 'f, line 4', 'f, line 5', 'f, line 5', 'main, line 6'] },
    { what: 'an error in main itself', source: '(def main () ()\n  (do (sys 1 1)\n    (sys 1 (/ 1 0))))\n',
      head: 'in main, line 3', chain: ['main, line 3'] },
    { what: 'a wild read', source: readFileSync(join(sourceDir, 'tests/programs/error_wild_read.vl')).toString(),
      head: 'in main, line 11', chain: ['main, line 11'] },
  ];
  for (const c of cases) {
    const shown = await runText(c.source);
    const cli = commandLine(Buffer.from(c.source));
    const native = cli.output.toString();
    // The error line is varlok's, byte for byte, and follows the output.
    assert.equal(shown.output + shown.error, native.trimEnd(), c.what);
    assert.equal(shown.error, native.slice(native.lastIndexOf('error: ')).trimEnd(), c.what);
    assert.deepEqual(shown.order, ['run-status', 'output', 'run-error', 'run-where'], c.what);
    assert.equal(shown.head, c.head, c.what);
    assert.deepEqual(shown.chain, c.chain, c.what);
    const line = Number(c.head.split('line ')[1]);
    assert.equal(shown.marked, line, c.what);
    assert.deepEqual(shown.gutter, ['✕'], c.what);
    assert.equal(shown.line, c.source.split('\n')[line - 1], c.what);
    if (c.source === divide) await screenshot(page, 'source-run-error');
  }
  // A run that ends well clears the error's place and mark.
  const before = await counter('runs');
  await page.evaluate(() => window.playgroundApi.editor.setText('(def main () () (sys 1 5))\n'));
  await page.click('#run');
  await waitPast('runs', before);
  assert.equal(await page.isHidden('#run-where'), true);
  assert.equal(await page.locator('#editor .cm-run-error-line').count(), 0);
});

test('a deep chain of calls lists its innermost and outermost frames', async () => {
  const source = '(def f (n) () (if (= n 0) (/ 1 n) (f (- n 1))))\n(def main () () (f 40))\n';
  const shown = await runText(source);
  assert.equal(shown.head, 'in f, line 1');
  assert.equal(shown.chain.length, 13);
  assert.equal(shown.chain[10], '… 30 more calls');
  assert.deepEqual(shown.chain.slice(-2), ['f, line 1', 'main, line 2']);
  const numbers = await page.$$eval('#run-where .call-chain li', (lis) => lis.map((li) => li.value));
  assert.deepEqual(numbers.slice(-2), [41, 42]);
});

test('the deepest legal nest: the cursor on its innermost number marks that node, 16659 levels down', async () => {
  const levels = 16657;
  const source = `(def main () () (sys 1 ${'(-'.repeat(levels)} 1${')'.repeat(levels)}))`;
  assert.equal(source.length, 49998);
  await compileText(source);
  await page.evaluate(() => window.playgroundApi.selectTab('trees'));
  const map = await page.evaluate(() => window.playground.compiled.source);
  assert.equal(Object.keys(map.pairs).length, 2 * levels + 4);
  await cursorAt(source.indexOf(' 1)') + 1);
  const hits = await page.$$eval('#trees g.node.source-hit', (gs) => gs.map((g) => `${g.dataset.label}@${g.dataset.depth}`));
  assert.deepEqual(hits, ['lit.1 @16659']);
  await page.locator('#trees g.node.source-hit').hover();
  assert.equal(await shownSpan(), '1');
});
