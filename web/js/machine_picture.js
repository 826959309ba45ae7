// The picture of the machine at a stop of the step view: all of Memory to
// scale, one small square per word in rows of COLS words, coloured by region
// (code pairs, data, token area, heap in use and free, the stack base, the
// stack in use and free) and darker where a word is not 0; SP, FP and the
// heap top marked on it; the words changed since the last stop in red; the
// low end of Memory (code to heap top) again close up, in larger squares; the
// top of the stack close up with each frame drawn as a band and its saved FP
// linked to the caller's frame; and a panel for the word chosen by a click:
// its index, region and value, the place for its last write, and for a word
// of the code pairs the tree rooted at its pair as Memory holds it now.
//
// Memory comes from the run worker (js/worker.js, stepPicture): the copy it
// took right after the move that reached the stop, with the regions of the
// loaded program (web/src/machine_picture.cpp). A reply for a stop other
// than the one shown is dropped; a newer request follows it.
import { drawTree } from './trees.js';
import { h } from './element.js';

export const COLS = 500;         // words per row of the whole picture
export const CELL = 2;           // pixels per word, each way
const CLOSE_WORDS = 96;          // words of the stack shown close up
const CLOSE_ROW = 12;            // close-up words per row
const BOX_W = 74;
const BOX_H = 30;
const ARC_ROOM = 26;             // space above each close-up row for the FP links
const LOW_PIXELS = 1000 * 160;   // the most pixels the close-up of low Memory takes

// Colours per region: [a word holding 0, a word holding something].
const COLOURS = {
  unused: ['#d8d8d8', '#d8d8d8'],
  code: ['#cfe3f7', '#2f6fb5'],
  data: ['#d8f0d0', '#3d8f2a'],
  token: ['#f6e3bf', '#b07800'],
  heap: ['#eadcf5', '#7a3fb0'],
  free: ['#f4f4f0', '#9b9a92'],
  base: ['#222222', '#222222'],
  stack: ['#fbd9cf', '#c2502a'],
};
const CHANGED = '#e0002a';
const FRAME_FILLS = ['#ffe6a8', '#cde8ff', '#d9f2c9', '#f5d3f0'];

export const REGION_NAMES = {
  unused: 'unused (0 is nil)', code: 'code pairs', data: 'data', token: 'token area', heap: 'heap (in use)',
  free: 'free', base: 'stack base', stack: 'stack (in use)',
};

// The region of Memory index `i` at a stop with stack pointer `sp` and heap
// top `heapTop`.
export function regionOf(layout, sp, heapTop, i) {
  if (i < 2) return 'unused';
  if (i < layout.code[1]) return 'code';
  if (i >= layout.data[0] && i < layout.data[1]) return 'data';
  if (i >= layout.token[0] && i < layout.token[1]) return 'token';
  if (i < layout.stackBase) return i < heapTop ? 'heap' : 'free';
  if (i === layout.stackBase) return 'base';
  return i <= sp ? 'stack' : 'free';
}

// The top left pixel of word `i` in the whole picture.
export const cellOf = (i) => ({ x: (i % COLS) * CELL, y: Math.floor(i / COLS) * CELL });

const svgNS = 'http://www.w3.org/2000/svg';
function svg(name, attrs, parent) {
  const e = document.createElementNS(svgNS, name);
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
  if (parent) parent.appendChild(e);
  return e;
}

// The picture in `box`. options: request(message) → reply (the run worker),
// session (its point), program (trees, source), nameOfPair(pair) → the
// function's name or null, lastWrite(at, point) → a node linking to the
// evaluation that last wrote Memory[at], or null, and onPicture(reply)
// after each picture drawn (the live trees are made from it).
export function createMachinePicture(box, options) {
  const ui = {
    canvas: h('canvas', { class: 'pic-memory', width: String(COLS * CELL), height: '0',
      'aria-label': 'Memory, one square per word; click a word to see it' }),
    low: h('canvas', { class: 'pic-low', 'aria-label': 'The low end of Memory close up; click a word to see it' }),
    lowNote: h('p', { class: 'note pic-low-note' }),
    lowMarkers: h('div', { class: 'pic-markers' }),
    markers: h('div', { class: 'pic-markers' }),
    legend: h('div', { class: 'pic-legend' }),
    changedList: h('p', { class: 'pic-changed' }),
    chain: h('p', { class: 'pic-chain' }),
    close: h('div', { class: 'pic-close' }),
    word: h('div', { class: 'pic-word', 'aria-live': 'polite' }),
  };
  ui.whole = h('div', { class: 'pic-whole' }, ui.canvas, ui.markers);
  const details = h('details', { class: 'machine-picture', open: '' },
    h('summary', {}, 'The machine: Memory to scale, SP, FP, heap top and frames'),
    ui.legend,
    h('div', { class: 'pic-scroll' }, ui.whole),
    ui.lowNote,
    h('div', { class: 'pic-low-box' }, ui.low, ui.lowMarkers),
    ui.changedList,
    h('h3', {}, 'Frame chain, innermost first'),
    ui.chain,
    h('h3', {}, 'The top of the stack'),
    ui.close,
    ui.word);
  box.append(details);
  details.addEventListener('toggle', () => show());

  // What is drawn, for the word panel and the browser tests.
  const state = { reply: null, at: null, selected: null, markers: {}, frames: [], closeFrom: 0, pictures: 0 };
  box.pictureState = state;
  let asked = 0;

  const fits = (reply, point) => reply.at && point && reply.at.event === point.event && reply.at.stores === point.stores;

  // Asks for the picture of the stop shown; draws it when it still is.
  async function show() {
    const point = options.session.point;
    if (!point || !details.open) return;
    const ask = ++asked;
    const roots = (options.program.loadedTrees?.functions || []).map((f) => `${f.pair} ${f.name}`).join('\n');
    let reply;
    try {
      reply = await options.request({ type: 'stepPicture', roots });
    } catch {
      return;
    }
    if (ask !== asked || reply.type !== 'stepPicture' || !fits(reply, options.session.point)) return;
    draw(reply, options.session.point);
  }

  function draw(reply, point) {
    state.reply = reply;
    state.at = reply.at;
    const { layout, words, changed } = reply;
    drawWhole(layout, words, changed, point);
    drawLegend(layout, point);
    drawChanged(changed, words);
    drawFrames(layout, words, point);
    if (state.selected !== null) choose(state.selected);
    state.pictures += 1;
    box.dataset.pictureStep = String(point.step);
    box.dataset.pictures = String(state.pictures);
    if (options.onPicture) options.onPicture(reply, point);
  }

  // Paints the words from grid.from to grid.end on `canvas`, grid.cols a
  // row, each a square of grid.cell pixels.
  function paint(canvas, grid, layout, words, changed, point) {
    const { from, end, cols, cell } = grid;
    const rows = Math.max(1, Math.ceil((end - from) / cols));
    canvas.width = cols * cell;
    canvas.height = rows * cell;
    canvas.grid = grid;
    const ctx = canvas.getContext('2d');
    const image = ctx.createImageData(cols * cell, rows * cell);
    // Pixels as 32-bit words, red in the lowest byte (the canvas's order on a
    // little-endian machine, which every browser that runs the page is).
    const pixels = new Uint32Array(image.data.buffer);
    const pack = (c) => (0xff000000 | (parseInt(c.slice(5, 7), 16) << 16) | (parseInt(c.slice(3, 5), 16) << 8) |
      parseInt(c.slice(1, 3), 16)) >>> 0;
    const colours = {};
    for (const [name, pair] of Object.entries(COLOURS)) colours[name] = pair.map(pack);
    // The close-up leaves a pixel between words when they are big enough.
    const inner = cell >= 6 ? cell - 1 : cell;
    const width = cols * cell;
    const red = pack(CHANGED);
    const isChanged = new Uint8Array(end - from);
    for (const i of changed) if (i >= from && i < end) isChanged[i - from] = 1;
    // One row of words at a time, as one row of pixels copied `inner` times.
    const line = new Uint32Array(width);
    for (let r = 0; r < rows; r++) {
      line.fill(0);
      for (let c = 0; c < cols; c++) {
        const i = from + r * cols + c;
        if (i >= end) break;
        const colour = isChanged[i - from] ? red
          : colours[regionOf(layout, point.sp, point.heapTop, i)][words[i] !== 0 ? 1 : 0];
        for (let x = c * cell, last = x + inner; x < last; x++) line[x] = colour;
      }
      for (let dy = 0; dy < inner; dy++) pixels.set(line, (r * cell + dy) * width);
    }
    ctx.putImageData(image, 0, 0);
  }

  // The low end of Memory close up: the code, the data, the token area and
  // the heap in use, with a few free words after, in squares as large as
  // fit LOW_PIXELS.
  function lowGrid(layout, point) {
    const end = Math.min(layout.stackBase, Math.max(layout.token[1], point.heapTop) + 8);
    const cell = Math.max(2, Math.min(12, Math.floor(Math.sqrt(LOW_PIXELS / end))));
    return { from: 0, end, cols: Math.floor((COLS * CELL) / cell), cell };
  }

  function drawWhole(layout, words, changed, point) {
    paint(ui.canvas, { from: 0, end: layout.words, cols: COLS, cell: CELL }, layout, words, changed, point);
    const low = lowGrid(layout, point);
    paint(ui.low, low, layout, words, changed, point);
    state.low = low;
    ui.lowNote.textContent = `Close up: words 0 to ${low.end - 1}, ${low.cell} pixels a word, ${low.cols} a row`;
    ui.lowMarkers.textContent = '';
    if (point.heapTop < low.end) {
      const x = (point.heapTop % low.cols) * low.cell;
      const y = Math.floor(point.heapTop / low.cols) * low.cell;
      const m = h('div', { class: 'pic-marker heap-top below', 'data-index': String(point.heapTop), 'data-x': String(x),
        'data-y': String(y), title: `heap top = ${point.heapTop}` }, h('span', {}, 'heap top'));
      m.style.left = `${(100 * x) / ui.low.width}%`;
      m.style.top = `${(100 * y) / ui.low.height}%`;
      ui.lowMarkers.append(m);
    }

    ui.markers.textContent = '';
    state.markers = {};
    const mark = (name, label, index, below) => {
      if (index < 0 || index >= layout.words) return;
      const { x, y } = cellOf(index);
      const m = h('div', { class: `pic-marker ${name}${below ? ' below' : ''}`, 'data-index': String(index),
        'data-x': String(x), 'data-y': String(y), title: `${label} = ${index}` }, h('span', {}, label));
      // The canvas is scaled to its box: the markers are placed in shares of it.
      m.style.left = `${(100 * x) / ui.canvas.width}%`;
      m.style.top = `${(100 * y) / ui.canvas.height}%`;
      ui.markers.append(m);
      state.markers[name] = { index, x, y };
    };
    mark('sp', 'SP', point.sp, false);
    mark('fp', 'FP', point.fp, true);
    // The heap top is the first free word; a heap reaching into the stack
    // is marked where it ends.
    mark('heap-top', 'heap top', Math.min(point.heapTop, layout.words - 1), false);
  }

  function drawLegend(layout, point) {
    const regions = [
      ['code', layout.code[0], layout.code[1]],
      ['data', layout.data[0], layout.data[1]],
      ['token', layout.token[0], layout.token[1]],
      ['heap', layout.heap[0], Math.max(layout.heap[0], Math.min(point.heapTop, layout.heap[1]))],
      ['free', Math.max(layout.heap[0], Math.min(point.heapTop, layout.heap[1])), layout.heap[1]],
      ['base', layout.stackBase, layout.stackBase + 1],
      ['stack', layout.stack[0], Math.max(layout.stack[0], point.sp + 1)],
    ];
    state.regions = regions.map(([name, from, end]) => ({ name, from, end }));
    ui.legend.textContent = '';
    for (const [name, from, end] of regions) {
      const swatch = h('span', { class: 'pic-swatch' });
      swatch.style.background = COLOURS[name][1];
      const span = end > from ? `${from}–${end - 1}, ${end - from} word${end - from === 1 ? '' : 's'}` : 'none';
      ui.legend.append(h('span', { class: 'pic-region', 'data-region': name, 'data-from': String(from),
        'data-end': String(end) }, swatch, `${REGION_NAMES[name]}: ${span}`));
    }
    const changedSwatch = h('span', { class: 'pic-swatch' });
    changedSwatch.style.background = CHANGED;
    ui.legend.append(h('span', { class: 'pic-region' }, changedSwatch, 'changed since the last stop'),
      h('span', { class: 'pic-region pic-pointers' }, `SP ${point.sp} · FP ${point.fp} · heap top ${point.heapTop}`));
  }

  const wordButton = (i, text) => h('button', { type: 'button', class: 'pic-word-link', 'data-index': String(i),
    onclick: () => choose(i) }, text);

  function drawChanged(changed, words) {
    ui.changedList.textContent = '';
    const n = changed.length;
    ui.changedList.append(n ? `Changed since the last stop (${n}): ` : 'No word changed since the last stop.');
    for (const i of Array.from(changed).slice(0, 40)) ui.changedList.append(wordButton(i, `${i} = ${words[i]}`), ' ');
    if (n > 40) ui.changedList.append(`… ${n - 40} more`);
  }

  // The frames of the stop (innermost first) and the top of the stack close
  // up: each frame a band over its slots and its saved FP word, which links
  // to the word its caller's frame keeps its own saved FP in.
  function drawFrames(layout, words, point) {
    const frames = point.frames.filter((f) => !f.entering);
    state.frames = frames.map((f, k) => ({ pair: f.pair, fp: f.fp, from: f.fp - f.slots.length, savedFp: words[f.fp],
      caller: k + 1 < frames.length ? frames[k + 1].fp : null }));
    const name = (f) => options.nameOfPair(f.pair) || `function at ${f.pair}`;
    ui.chain.textContent = '';
    for (const [k, f] of frames.entries()) {
      ui.chain.append(k ? ' → ' : '', wordButton(f.fp, `${name(f)} (FP ${f.fp})`));
    }
    // The description holds the innermost frames only; the outermost one's
    // saved FP is the stack base's index.
    const more = point.frameCount - point.frames.length;
    if (!frames.length) ui.chain.append('No frame yet.');
    else if (more > 0) ui.chain.append(` → … ${more} more frame${more === 1 ? '' : 's'}`);
    else ui.chain.append(` → ${words[frames[frames.length - 1].fp]} (the stack base)`);

    const top = Math.max(point.sp, point.fp);
    const from = Math.max(layout.stack[0], top - CLOSE_WORDS + 1);
    state.closeFrom = from;
    const count = Math.max(0, top - from + 1);
    const rows = Math.max(1, Math.ceil(count / CLOSE_ROW));
    const width = CLOSE_ROW * BOX_W + 8;
    const height = rows * (BOX_H + ARC_ROOM) + 8;
    ui.close.textContent = '';
    const picture = svg('svg', { width, height, class: 'pic-close-svg' }, null);
    ui.close.append(picture);
    const defs = svg('defs', {}, picture);
    const head = svg('marker', { id: 'pic-arrow', viewBox: '0 0 8 8', refX: '7', refY: '4', markerWidth: '7',
      markerHeight: '7', orient: 'auto-start-reverse' }, defs);
    svg('path', { d: 'M0,0 L8,4 L0,8 z', fill: '#555' }, head);
    // Stack words grow upwards; the close-up reads from the innermost word
    // down, so that the top of the stack comes first.
    const place = (i) => {
      const k = top - i;
      return { x: 4 + (k % CLOSE_ROW) * BOX_W, y: 4 + ARC_ROOM + Math.floor(k / CLOSE_ROW) * (BOX_H + ARC_ROOM) };
    };
    const frameOf = new Map();
    for (const [k, f] of frames.entries()) for (let i = f.fp - f.slots.length; i <= f.fp; i++) frameOf.set(i, k);
    for (let i = top; i >= from; i--) {
      const { x, y } = place(i);
      const k = frameOf.get(i);
      const g = svg('g', { class: `pic-stack-word${i === point.sp ? ' sp' : ''}${i === point.fp ? ' fp' : ''}`,
        'data-index': String(i), tabindex: '0', role: 'button' }, picture);
      if (k !== undefined) g.setAttribute('data-frame', String(k));
      svg('rect', { x, y, width: BOX_W - 4, height: BOX_H, rx: 3,
        fill: k === undefined ? '#f4f4f0' : FRAME_FILLS[k % FRAME_FILLS.length],
        stroke: frames[k]?.fp === i ? '#333' : '#aaa' }, g);
      const t1 = svg('text', { x: x + 4, y: y + 11, class: 'pic-index' }, g);
      t1.textContent = `${i}${i === point.sp ? ' SP' : ''}${i === point.fp ? ' FP' : ''}`;
      const t2 = svg('text', { x: x + 4, y: y + 25, class: 'pic-value' }, g);
      t2.textContent = String(words[i]);
      g.addEventListener('click', () => choose(i));
      g.addEventListener('keydown', (ev) => { if (ev.key === 'Enter' || ev.key === ' ') { ev.preventDefault(); choose(i); } });
    }
    // Each frame's saved FP word links to its caller's FP word, and its
    // function is named over its band.
    for (const [k, f] of frames.entries()) {
      if (f.fp < from || f.fp > top) continue;
      const a = place(f.fp);
      const label = svg('text', { x: a.x + 2, y: a.y - 4, class: 'pic-frame-name' }, picture);
      label.textContent = name(f);
      const caller = k + 1 < frames.length ? frames[k + 1].fp : null;
      if (caller === null || caller < from || caller > top) continue;
      const b = place(caller);
      const x1 = a.x + BOX_W / 2;
      const x2 = b.x + BOX_W / 2;
      const lift = a.y === b.y ? 18 : 10;
      svg('path', { d: `M${x1},${a.y} C${x1},${a.y - lift} ${x2},${b.y - lift} ${x2},${b.y}`, class: 'pic-fp-link',
        'data-from': String(f.fp), 'data-to': String(caller), fill: 'none', stroke: '#555', 'marker-end': 'url(#pic-arrow)' },
      picture);
    }
  }

  // A click on a word of either grid chooses it.
  for (const canvas of [ui.canvas, ui.low]) {
    canvas.addEventListener('click', (ev) => {
      const grid = canvas.grid;
      if (!state.reply || !grid) return;
      const r = canvas.getBoundingClientRect();
      const col = Math.floor(((ev.clientX - r.left) * (canvas.width / r.width)) / grid.cell);
      const row = Math.floor(((ev.clientY - r.top) * (canvas.height / r.height)) / grid.cell);
      const i = grid.from + row * grid.cols + col;
      if (col >= 0 && col < grid.cols && i >= grid.from && i < grid.end) choose(i);
    });
  }

  // The word panel: what Memory[i] holds at this stop.
  async function choose(i) {
    const reply = state.reply;
    if (!reply) return;
    const point = options.session.point;
    state.selected = i;
    const region = regionOf(reply.layout, point.sp, point.heapTop, i);
    const value = reply.words[i];
    // The evaluation that last wrote the word: a link made by the value
    // links of the step view (options.lastWrite), when the page has them.
    const lastWrite = h('span', { class: 'pic-last-write', 'data-index': String(i) });
    const link = options.lastWrite ? options.lastWrite(i, point) : null;
    lastWrite.append('Last write: ', link || '—');
    const changedNow = Array.prototype.includes.call(reply.changed, i);
    ui.word.textContent = '';
    ui.word.dataset.index = String(i);
    ui.word.append(
      h('h3', {}, `Memory[${i}]`),
      h('p', { class: 'pic-word-value' }, `${value} (0x${(value >>> 0).toString(16).padStart(8, '0')}), ` +
        `${REGION_NAMES[region]}${changedNow ? ', changed since the last stop' : ''}`),
      h('p', {}, lastWrite));
    if (region !== 'code') {
      delete ui.word.dataset.treePair;
      return;
    }
    // A code word belongs to the pair at the even index at or below it.
    const pair = i - (i % 2);
    const treeBox = h('div', { class: 'pic-word-tree' });
    ui.word.append(h('p', {}, `The tree rooted at pair ${pair}, as Memory holds it now:`), treeBox);
    const at = reply.at;
    let trees;
    try {
      trees = await options.request({ type: 'stepTree', pair });
    } catch {
      return;
    }
    if (state.selected !== i || state.reply?.at !== at || trees.type !== 'stepTree' || !trees.at ||
        trees.at.event !== at.event || trees.at.stores !== at.stores || !trees.trees.functions.length) return;
    drawTree(treeBox, trees.trees, trees.trees.functions[0], { source: options.program.source });
    ui.word.dataset.treePair = String(pair);
  }

  return { show, state, details, choose };
}
