// The step view's picture of the machine and its live trees, in headless
// Chromium: for a program and a stop named in each test, the regions of
// Memory the picture draws (from the object file's header and the heap top
// the program prints), SP, FP and the heap top where the frame protocol puts
// them, the chain of frames, a written word drawn as changed, a clicked code
// pair's tree; and a program that writes into its own code, whose tree is
// drawn as Memory holds it with the changed node marked.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { startPlayground, stopPlayground, artifactsDir } from './harness.mjs';

let server;
let browser;
let page;

// A window wide enough that the picture is drawn at its own scale: a word is
// a square of CELL pixels on the screen too, which a click can hit.
before(async () => {
  ({ server, browser, page } = await startPlayground({ viewport: { width: 2200, height: 1200 } }));
});

after(async () => {
  await stopPlayground({ server, browser });
});

// The picture's scale: words per row and pixels per word.
const COLS = 500;
const CELL = 2;

async function load(source, input = '') {
  await page.evaluate(([s, i]) => {
    window.playgroundApi.editor.setText(s);
    window.playgroundApi.input.setText(i);
  }, [source, input]);
}

// Waits until the picture shows the stop the step view shows; returns
// what it drew and that stop.
async function pictureOfStop() {
  await page.waitForFunction(() => {
    const box = document.querySelector('#stepper .stepper-picture');
    const p = window.playgroundApi.stepper.state.point;
    return box && box.pictureState.at && p && box.pictureState.at.event === p.event &&
      box.pictureState.at.stores === p.stores;
  }, null, { timeout: 60000 });
  return page.evaluate(() => {
    const box = document.querySelector('#stepper .stepper-picture');
    const s = box.pictureState;
    const markers = Object.fromEntries([...box.querySelectorAll('.pic-whole .pic-marker')].map((m) => [
      m.classList[1], { index: Number(m.dataset.index), left: Number(m.dataset.x), top: Number(m.dataset.y),
        share: [parseFloat(m.style.left), parseFloat(m.style.top)] }]));
    const regions = Object.fromEntries([...box.querySelectorAll('.pic-region[data-region]')].map((r) => [
      r.dataset.region, [Number(r.dataset.from), Number(r.dataset.end)]]));
    const links = [...box.querySelectorAll('.pic-fp-link')].map((l) => [Number(l.dataset.from), Number(l.dataset.to)]);
    return { markers, regions, links, frames: s.frames, changed: Array.from(s.reply.changed), layout: s.reply.layout,
      point: window.playgroundApi.stepper.state.point, globals: window.playgroundApi.stepper.state.globals };
  });
}

// The colour drawn for Memory word `i`, as [r, g, b]: in the whole picture,
// and in the close-up of low Memory (whose squares are as large as fit; its
// first word is 0).
function pixelOf(i) {
  return page.evaluate(([x, y]) => {
    const c = document.querySelector('#stepper .pic-memory');
    return Array.from(c.getContext('2d').getImageData(x, y, 1, 1).data.slice(0, 3));
  }, [(i % COLS) * CELL, Math.floor(i / COLS) * CELL]);
}

function closePixelOf(i) {
  return page.evaluate((k) => {
    const c = document.querySelector('#stepper .pic-low');
    const { cols, cell } = document.querySelector('#stepper .stepper-picture').pictureState.low;
    return Array.from(c.getContext('2d').getImageData((k % cols) * cell, Math.floor(k / cols) * cell, 1, 1).data.slice(0, 3));
  }, i);
}

// Both pictures draw word `i` in `colour`.
async function drawnAs(i, colour, why) {
  assert.deepEqual(await pixelOf(i), colour, why);
  assert.deepEqual(await closePixelOf(i), colour, `${why}, close up`);
}

const RED = [0xe0, 0x00, 0x2a];
const DATA_ZERO = [0xd8, 0xf0, 0xd0];
const DATA_SET = [0x3d, 0x8f, 0x2a];
const TOKEN_ZERO = [0xf6, 0xe3, 0xbf];
const CODE_SET = [0x2f, 0x6f, 0xb5];
const HEAP_ZERO = [0xea, 0xdc, 0xf5];
const FREE = [0xf4, 0xf4, 0xf0];

// Starts stepping through the editor's program and moves on to the first
// stop at a breakpoint on the node labelled `label` in function `fn`.
async function stepToBreakpoint(fn, label) {
  await page.click('#step');
  await page.waitForFunction(() => window.playgroundApi.stepper.state.point?.step === 1, null, { timeout: 60000 });
  return page.evaluate(async ([f, l]) => {
    const g = [...document.querySelectorAll(`#stepper svg[data-function="${f}"] g.node`)]
      .find((n) => n.dataset.label.trim() === l);
    g.dispatchEvent(new MouseEvent('click', { shiftKey: true, bubbles: true }));
    return window.playgroundApi.stepper.resume();
  }, [fn, label]);
}

async function shot(name) {
  if (!artifactsDir) return;
  mkdirSync(artifactsDir, { recursive: true });
  await page.locator(`#stepper ${name === 'machine-picture' ? '.machine-picture' : '.stepper-trees'}`)
    .screenshot({ path: join(artifactsDir, `${name}.png`) });
}

test('the picture of the machine: regions, SP, FP, heap top, frames, a written word and a code pair', async () => {
  // Three globals (an odd count: the token area takes one word more), a
  // block of 10 on the heap, and f's frame on main's: main has no
  // parameters and one local, f two parameters and one local.
  const source = '(let g h k)\n' +
    '(def f (a b) (c) (do (set c (+ a b)) (set g c) (sys 1 c)))\n' +
    '(def main () (p) (do (sys 1 (sys 9 0)) (sys 2 32) (set p (new 10)) (f 3 4)))\n';
  await load(source);
  const point = await stepToBreakpoint('f', 'sys.1');
  assert.equal(point.kind, 'enter');
  const pic = await pictureOfStop();
  const object = await page.evaluate(() => new TextDecoder().decode(window.playground.compiled.object));
  const lastPair = Number(object.split(/\s+/)[1]);
  const heapFrom = Number(point.output.split(' ')[0]);  // what (sys 9 0) printed at the start
  const dataFrom = lastPair + 2;
  // The loader's placement: code pairs from 2, the data behind them, then
  // the token area of 80 words, 81 here since it starts at an odd index.
  assert.deepEqual(pic.regions.code, [2, lastPair + 2]);
  assert.deepEqual(pic.regions.data, [dataFrom, dataFrom + 3]);
  assert.deepEqual(pic.regions.token, [dataFrom + 3, dataFrom + 3 + 81]);
  assert.equal(heapFrom, dataFrom + 3 + 81);
  assert.deepEqual(pic.regions.heap, [heapFrom, heapFrom + 10]);
  assert.deepEqual(pic.regions.free, [heapFrom + 10, 100000]);
  assert.deepEqual(pic.regions.stack, [100001, 100007]);
  // main's frame: p at 100001, the saved FP at 100002; f's: 3 and 4 pushed,
  // c, the saved FP at 100006, which is SP and FP while f's body runs.
  for (const [name, index] of [['sp', 100006], ['fp', 100006], ['heap-top', heapFrom + 10]]) {
    const m = pic.markers[name];
    assert.equal(m.index, index, name);
    const [x, y] = [(index % COLS) * CELL, Math.floor(index / COLS) * CELL];
    assert.deepEqual([m.left, m.top], [x, y], name);
    assert.deepEqual(m.share.map((v) => v.toFixed(3)), [100 * x / (COLS * CELL), 100 * y / (220 * CELL)].map((v) => v.toFixed(3)), name);
  }
  assert.equal(point.sp, 100006);
  assert.deepEqual(pic.frames.map((f) => [f.fp, f.from, f.savedFp]), [[100006, 100003, 100002], [100002, 100001, 100000]]);
  assert.deepEqual(pic.links, [[100006, 100002]]);
  const chain = await page.textContent('#stepper .pic-chain');
  assert.equal(chain, 'f (FP 100006) → main (FP 100002) → 100000 (the stack base)');
  // Colours at the region bounds: the last code word, the first data word
  // (g, written: 7), the second (h, still 0), the token area, the heap.
  const g = pic.globals.find((x) => x.name === 'g').at;
  assert.equal(g, dataFrom);
  assert.ok(pic.changed.includes(g));
  await drawnAs(g, RED, 'g');
  await drawnAs(g + 1, DATA_ZERO, 'h');
  await drawnAs(dataFrom + 3, TOKEN_ZERO, 'the token area');
  await drawnAs(lastPair + 1, CODE_SET, 'the last pair\'s tail: its body');
  await drawnAs(dataFrom + 3 + 80, TOKEN_ZERO, 'the word that keeps the heap even');
  await drawnAs(heapFrom, HEAP_ZERO, 'the block');
  await drawnAs(heapFrom + 10, FREE, 'the heap top');
  assert.equal(await page.$eval('#stepper .pic-low-box .pic-marker.heap-top', (m) => Number(m.dataset.index)), heapFrom + 10);
  // Words that did not change since the last stop are not red: the stack
  // words.
  assert.ok(!pic.changed.includes(2) && !pic.changed.includes(lastPair + 1));

  // A click on g shows its value; a click on f's definition pair shows the
  // tree rooted there, the same tree as the step view's picture of f.
  // The canvas is drawn scaled to its box.
  const scale = await page.evaluate(() => {
    const c = document.querySelector('#stepper .pic-memory');
    return c.getBoundingClientRect().width / c.width;
  });
  const click = (i) => page.click('#stepper .pic-memory',
    { position: { x: ((i % COLS) * CELL + 1) * scale, y: (Math.floor(i / COLS) * CELL + 1) * scale } });
  // g from the close-up of low Memory.
  await page.evaluate((i) => {
    const c = document.querySelector('#stepper .pic-low');
    const { cols, cell } = document.querySelector('#stepper .stepper-picture').pictureState.low;
    const r = c.getBoundingClientRect();
    const s = r.width / c.width;
    c.dispatchEvent(new MouseEvent('click', { bubbles: true, clientX: r.left + ((i % cols) * cell + cell / 2) * s,
      clientY: r.top + (Math.floor(i / cols) * cell + cell / 2) * s }));
  }, g);
  await page.waitForFunction((i) => document.querySelector('#stepper .pic-word').dataset.index === String(i), g);
  assert.match(await page.textContent('#stepper .pic-word-value'), /^7 \(0x00000007\), data, changed since the last stop$/);
  assert.ok(await page.$('#stepper .pic-word .pic-last-write'));
  const fPair = await page.evaluate(() => Number(document.querySelector('#stepper svg[data-function="f"] g.node').dataset.pair));
  await click(fPair + 1);  // the tail word of the pair: the same pair's tree
  await page.waitForFunction((p) => document.querySelector('#stepper .pic-word').dataset.treePair === String(p), fPair);
  const labels = (sel) => page.$$eval(sel, (gs) => gs.map((n) => n.dataset.label.trim()));
  const shown = await labels('#stepper .pic-word-tree g.node');
  assert.ok(shown.length > 5);
  assert.deepEqual(shown, await labels('#stepper .stepper-trees svg[data-function="f"] g.node'));
  assert.equal(shown[0], 'fun.2.4');
  await shot('machine-picture');

  // One step on: only what that step wrote is red; the step back shows the
  // stop before again.
  await page.evaluate(() => window.playgroundApi.stepper.forward());
  const next = await pictureOfStop();
  assert.ok(!next.changed.includes(g));
  await drawnAs(g, DATA_SET, 'g, written before the last stop');
});

test('live trees: a program that writes into its own code is drawn as Memory holds it, the change marked', async () => {
  // main copies seven's literal word over five's: the second call of five
  // returns 7. seven is called too, so that its tree is drawn. The indexes are the pairs' own, read from a first compile
  // (numbers do not change where pairs go).
  const shape = (a, b) => '(let zero)\n(def five () () 5)\n(def seven () () 7)\n' +
    `(def main () () (do (sys 1 (seven)) (sys 1 (five)) (setv zero ${a} (vec zero ${b})) (sys 1 (five))))\n`;
  await load(shape(0, 0));
  await page.evaluate(async () => { await window.playgroundApi.compile(); });
  const at = await page.evaluate(() => {
    const t = window.playground.compiled.trees;
    const find = (name, label) => {
      const fn = t.functions.find((f) => f.name === name);
      const stack = [fn.root];
      while (stack.length) {
        const n = t.nodes[stack.pop()];
        // The word's key "a<A>" names the pair A whose head holds it.
        if (n.k === 'o' && n.t.trim() === label) return Number(n.key.slice(1));
        if (n.c) stack.push(...n.c);
      }
      return null;
    };
    return { five: find('five', 'lit.5'), seven: find('seven', 'lit.7') };
  });
  assert.ok(at.five > 0 && at.seven > 0);
  await load(shape(at.five, at.seven));
  // A breakpoint on five's literal: the first time it is reached it is as
  // loaded, the second time main has written over it.
  const first = await stepToBreakpoint('five', 'lit.5');
  assert.equal(first.output, '7');
  await pictureOfStop();
  assert.equal(await page.evaluate(() => document.getElementById('stepper').dataset.liveTrees), 'false');
  const second = await page.evaluate(() => window.playgroundApi.stepper.resume());
  assert.equal(second.kind, 'enter');
  assert.equal(second.output, '75');
  const pic = await pictureOfStop();
  assert.ok(pic.changed.includes(at.five), 'the written code word is marked');
  await drawnAs(at.five, RED, 'the written code word');
  await page.waitForFunction(() => document.getElementById('stepper').dataset.liveTrees === 'true');
  const nodes = () => page.$$eval('#stepper .stepper-trees svg[data-function="five"] g.node',
    (gs) => gs.map((g) => [g.dataset.label.trim(), g.classList.contains('changed')]));
  assert.deepEqual((await nodes()).filter(([l]) => l.startsWith('lit')), [['lit.7', true]]);
  assert.ok((await nodes()).filter(([l]) => !l.startsWith('lit')).every(([, changed]) => !changed));
  const unchanged = await page.$$eval('#stepper .stepper-trees svg[data-function="seven"] g.node.changed', (gs) => gs.length);
  assert.equal(unchanged, 0);
  // One step on, out of five: its changed node is no longer the current one.
  await page.evaluate(() => window.playgroundApi.stepper.forward());
  await pictureOfStop();
  assert.deepEqual((await nodes()).filter(([l]) => l.startsWith('lit')), [['lit.7', true]]);
  await shot('live-trees');
  // Back at the first stop the code is as loaded: lit.5, nothing marked.
  await page.evaluate(() => window.playgroundApi.stepper.goTo(1));
  await pictureOfStop();
  await page.waitForFunction(() => document.getElementById('stepper').dataset.liveTrees === 'false');
  assert.deepEqual((await nodes()).filter(([l]) => l.startsWith('lit')), [['lit.5', false]]);
  // The run ends as the command line's would: 5, then 7.
  const end = await page.evaluate(() => window.playgroundApi.stepper.toEnd());
  assert.equal(end.output, '757');
});

test('the frame chain of a deep recursion: each frame linked to its caller\'s, the outer ones counted', async () => {
  // r has one parameter and no local: two words a frame.
  await load('(def r (n) () (if n (r (- n 1)) (sys 1 0)))\n(def main () () (r 100))\n');
  const point = await stepToBreakpoint('r', 'sys.1');
  const pic = await pictureOfStop();
  assert.equal(point.frameCount, 102);
  assert.equal(pic.frames.length, 64);
  for (let k = 0; k + 1 < pic.frames.length; k++) {
    assert.equal(pic.frames[k].savedFp, pic.frames[k + 1].fp, `frame ${k}`);
    assert.equal(pic.frames[k].fp - pic.frames[k + 1].fp, 2, `frame ${k}`);
  }
  assert.equal(pic.frames[0].fp, point.sp);
  // The close-up holds the top 96 words of the stack: 48 frames, each linked
  // to the next but the last shown.
  assert.equal(pic.links.length, 47);
  assert.deepEqual(pic.links[0], [point.sp, point.sp - 2]);
  assert.match(await page.textContent('#stepper .pic-chain'), / → r \(FP \d+\) → … 38 more frames$/);
});
