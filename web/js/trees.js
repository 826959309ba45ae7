// Code trees as SVG pictures.
//
// The core describes every tree as a flat table of nodes in the printer's
// order (host/code_trees.h). Here a list whose first element is an
// instruction word is drawn as one node with that word's label and the rest
// of the list as its ordered children; any other list is drawn as a "( )"
// junction over all of its elements. Nil is an empty dashed slot, a pair
// drawn elsewhere is a ↗ reference, one that leads back to an open list a ↺.
//
// Every drawn node carries the keys of the evaluations it stands for, as
// the core gives them (node_key.js). Large trees start with their deeper
// parts collapsed; children are made only when their parent is first open.
//
// With the compile's source map (web/README.md) a node also shows the name
// its word refers to (`call.34 fact`), reports its span in the source when
// it is pointed at or selected, and the nodes made from a spot of the
// source can be marked (highlightSourceAt). The layout is the tidy tree of
// d3-hierarchy, which lets a narrow subtree sit beside a wide one.
import { hierarchy, tree as tidyTree } from 'd3-hierarchy';
import { nameText, nameOfKey, spanOfKey } from './source_map.js';
import { parseKey } from './node_key.js';

const SVG = 'http://www.w3.org/2000/svg';
const ROW = 54;
const GAP = 10;
const MAX_OPEN = 600;

function el(name, attrs, parent) {
  const e = document.createElementNS(SVG, name);
  for (const [k, v] of Object.entries(attrs || {})) e.setAttribute(k, v);
  if (parent) parent.appendChild(e);
  return e;
}

// A drawn node for the description's node `id`.
function makeNode(nodes, id, depth, source) {
  const n = nodes[id];
  let d;
  switch (n.k) {
    case 'l': {
      const first = n.c.length ? nodes[n.c[0]] : null;
      const pair = parseKey(n.key).pair;
      if (first && first.k === 'o' && !first.tail) {
        d = { kind: 'op', label: first.t, op: first.op, keys: [n.key], pair, childIds: n.c.slice(1),
          name: nameOfKey(source, n.key) };
      } else {
        d = { kind: 'list', label: '( )', keys: [n.key], pair, childIds: n.c };
      }
      break;
    }
    case 'o':
      d = { kind: 'leaf', label: n.t, op: n.op, keys: n.tail ? [] : [n.key], tail: !!n.tail, childIds: [],
        name: nameOfKey(source, n.key) };
      break;
    case 'n':
      d = { kind: 'nil', label: '', keys: [n.key], childIds: [] };
      break;
    case 'r':
      d = { kind: 'ref', label: (n.cy ? '↺ ' : '↗ ') + n.p, cycle: !!n.cy, target: n.p, keys: [], childIds: [] };
      break;
    case 'x':
      d = { kind: 'bad', label: '✕ ' + n.p, keys: [], childIds: [] };
      break;
    default:
      d = { kind: 'cut', label: '…', keys: [], childIds: [] };
  }
  d.id = id;
  d.depth = depth;
  d.collapsed = false;
  d.made = null;
  d.source = source;
  d.text = d.name ? `${d.label.trimEnd()} ${d.name}` : d.label.trimEnd();
  return d;
}

function childrenOf(nodes, d) {
  if (!d.made) d.made = d.childIds.map((id) => makeNode(nodes, id, d.depth + 1, d.source));
  return d.made;
}

// The root's drawn node, with the lists beyond the first MAX_OPEN nodes
// (breadth first, nearest the root first) collapsed.
export function buildDrawing(nodes, rootId, source) {
  const root = makeNode(nodes, rootId, 0, source);
  const queue = [root];
  let count = 1;
  for (let i = 0; i < queue.length; i++) {
    const d = queue[i];
    if (d.childIds.length === 0) continue;
    if (count + d.childIds.length > MAX_OPEN) {
      d.collapsed = true;
      continue;
    }
    const kids = childrenOf(nodes, d);
    count += kids.length;
    queue.push(...kids);
  }
  return root;
}

function visibleChildren(d) {
  return d.collapsed ? [] : d.made || [];
}

function widthOf(d) {
  if (d.kind === 'nil') return 26;
  return Math.max(30, [...d.text].length * 7.2 + 14);
}

// Assigns x (centre) and y to every visible node below root by the tidy
// tree layout: neighbours on a row, siblings or not, keep `gap` between
// their boxes. Returns the nodes in preorder and the
// width used. d3-hierarchy walks the tree without recursion.
function layout(root, gap = GAP) {
  const h = hierarchy(root, (d) => {
    const kids = visibleChildren(d);
    return kids.length ? kids : null;
  });
  h.each((n) => { n.data.w = widthOf(n.data); });
  tidyTree()
    .nodeSize([1, ROW])
    .separation((a, b) => (a.data.w + b.data.w) / 2 + gap)(h);
  let min = Infinity;
  let max = -Infinity;
  h.each((n) => {
    min = Math.min(min, n.x - n.data.w / 2);
    max = Math.max(max, n.x + n.data.w / 2);
  });
  const order = [];
  h.eachBefore((n) => {
    n.data.x = n.x - min + 10;
    n.data.y = n.depth * ROW + 20;
    order.push(n.data);
  });
  return { order, width: max - min + 20 + gap };
}

function hiddenCount(nodes, d) {
  let n = 0;
  const stack = [...d.childIds];
  while (stack.length && n < 100000) {
    n++;
    const x = nodes[stack.pop()];
    if (!x.c) continue;
    // An operation's head word is drawn as the list itself.
    const first = x.c.length ? nodes[x.c[0]] : null;
    stack.push(...(first && first.k === 'o' && !first.tail ? x.c.slice(1) : x.c));
  }
  return n;
}

// For each description node, the node whose element it is (-1 for roots).
function parentsOf(nodes) {
  if (nodes.parents) return nodes.parents;
  const parents = new Int32Array(nodes.length).fill(-1);
  nodes.forEach((n, i) => { if (n.c) for (const c of n.c) parents[c] = i; });
  nodes.parents = parents;
  return parents;
}

function describeNode(d) {
  switch (d.kind) {
    case 'op': return `${d.label.trim()}: the list at pair ${d.pair}`;
    case 'list': return `the list at pair ${d.pair}, whose first element is not an operation`;
    case 'leaf': return d.label ? `${d.label.trim()}${d.tail ? ' (the tail word of the last pair)' : ''}` :
      `opcode ${d.op}, which the printer leaves out`;
    case 'nil': return 'nil: an empty slot';
    case 'ref': return d.cycle ? `pair ${d.target}, which leads back into this tree (a cycle)` :
      `pair ${d.target}, drawn elsewhere (shared)`;
    case 'bad': return 'a pair index outside memory';
    default: return 'more nodes than are drawn';
  }
}

function enablePan(scroller) {
  let start = null;
  scroller.addEventListener('pointerdown', (ev) => {
    if (ev.target.closest && ev.target.closest('.node')) return;
    start = { x: ev.clientX, y: ev.clientY, left: scroller.scrollLeft, top: scroller.scrollTop };
    scroller.setPointerCapture(ev.pointerId);
    scroller.classList.add('panning');
  });
  scroller.addEventListener('pointermove', (ev) => {
    if (!start) return;
    scroller.scrollLeft = start.left - (ev.clientX - start.x);
    scroller.scrollTop = start.top - (ev.clientY - start.y);
  });
  const end = () => { start = null; scroller.classList.remove('panning'); };
  scroller.addEventListener('pointerup', end);
  scroller.addEventListener('pointercancel', end);
}

// The span a drawn node stands for (web/README.md): a list's whole text, a
// word's token.
export function spanOfNode(d) {
  return spanOfKey(d.source, d.keys[0]);
}

// Scrolls a picture so that its root stands in the middle of its box, once
// the box has a width (a picture drawn in a hidden tab has none yet).
function showRoot(state) {
  const { scroller, root } = state;
  const centre = () => {
    if (scroller.clientWidth === 0) return false;
    scroller.scrollLeft = Math.max(0, root.x - scroller.clientWidth / 2);
    scroller.scrollTop = 0;
    return true;
  };
  if (centre() || typeof ResizeObserver === 'undefined') return;
  const watch = new ResizeObserver(() => { if (centre()) watch.disconnect(); });
  watch.observe(scroller);
}

// One function's picture inside `box`. options.onNode(drawn node, event) is
// called for Shift-click or the key B on a node (breakpoints);
// options.afterRender() after every redraw (marks are applied there);
// options.gap widens the space between siblings (for values written beside
// nodes); options.onPoint(span or null, drawn node) when a node with a
// span in the source is pointed at or selected, and when that ends;
// options.source is the source map (else description.source).
export function drawTree(box, description, fn, options = {}) {
  const nodes = description.nodes;
  const source = options.source || description.source || null;
  // The drawn nodes are made when the picture is first drawn.
  let root = null;
  const state = { root, fn, byKey: new Map(), byId: new Map(), hits: new Set() };
  const figure = document.createElement('figure');
  figure.className = 'tree';
  figure.dataset.function = fn.name;
  const caption = document.createElement('figcaption');
  caption.textContent = source ? nameText(fn.name) : fn.name;
  figure.appendChild(caption);
  const scroller = document.createElement('div');
  scroller.className = 'tree-scroll';
  scroller.tabIndex = 0;
  scroller.setAttribute('aria-label', `Code tree of ${caption.textContent}; arrow keys pan`);
  figure.appendChild(scroller);
  box.appendChild(figure);
  enablePan(scroller);

  function toggle(d) {
    if (d.collapsed) childrenOf(nodes, d);
    d.collapsed = !d.collapsed;
    render();
    const again = state.elementOf.get(d);
    if (again) again.focus();
  }

  // Pointing at a node shows its span; leaving it shows the selected
  // (focused) node's span again, or none.
  let selected = null;
  const point = (d) => {
    if (!options.onPoint) return;
    const shown = d || selected;
    options.onPoint(shown ? spanOfNode(shown) : null, shown);
  };

  function render() {
    const left = scroller.scrollLeft;
    const top = scroller.scrollTop;
    scroller.textContent = '';
    const { order, width } = layout(root, options.gap);
    const height = order.reduce((m, d) => Math.max(m, d.y), 0) + 40;
    const svg = el('svg', { width, height, class: 'tree-svg', 'data-function': fn.name }, scroller);
    const edges = el('g', { class: 'edges' }, svg);
    const layer = el('g', { class: 'nodes' }, svg);
    state.byKey = new Map();
    state.byId = new Map();
    state.elementOf = new Map();
    for (const d of order) {
      for (const c of visibleChildren(d)) {
        el('line', { x1: d.x, y1: d.y + 11, x2: c.x, y2: c.y - 11, class: c.tail ? 'edge tail' : 'edge' }, edges);
      }
      const g = el('g', { class: `node ${d.kind}${d.cycle ? ' cycle' : ''}${d.collapsed ? ' collapsed' : ''}`, 'data-label': d.label,
        'data-kind': d.kind, 'data-keys': d.keys.join(' '), 'data-depth': d.depth }, layer);
      if (d.pair) g.setAttribute('data-pair', d.pair);
      if (d.target) g.setAttribute('data-target', d.target);
      if (d.name) g.setAttribute('data-name', d.name);
      if (state.hits.has(d.id)) g.classList.add('source-hit');
      el('title', {}, g).textContent = describeNode(d) + (d.name ? `, ${d.name}` : '');
      el('rect', { x: d.x - d.w / 2, y: d.y - 11, width: d.w, height: 22, rx: d.kind === 'list' ? 11 : 4 }, g);
      if (d.text) {
        const text = el('text', { x: d.x, y: d.y + 4.5, 'text-anchor': 'middle' }, g);
        text.textContent = d.label.trimEnd();
        if (d.name) el('tspan', { class: 'name' }, text).textContent = ` ${d.name}`;
      }
      if (d.collapsed) {
        el('text', { x: d.x, y: d.y + 24, 'text-anchor': 'middle', class: 'badge' }, g).textContent =
          `+${hiddenCount(nodes, d)}`;
      }
      if (source) {
        g.addEventListener('pointerenter', () => point(d));
        g.addEventListener('pointerleave', () => point(null));
        g.addEventListener('focus', () => { selected = d; point(null); });
        g.addEventListener('blur', () => { if (selected === d) selected = null; point(null); });
      }
      if (d.childIds.length > 0 || options.onNode || source) {
        g.setAttribute('tabindex', '0');
        g.setAttribute('role', 'button');
        g.setAttribute('aria-label', `${d.text || d.kind}${d.collapsed ? ', collapsed' : ''}`);
        g.addEventListener('click', (ev) => {
          if (ev.shiftKey && options.onNode) options.onNode(d, ev);
          else if (d.childIds.length > 0) toggle(d);
          else if (options.onNode) options.onNode(d, ev);
        });
        g.addEventListener('keydown', (ev) => {
          if (ev.key === 'Enter' || ev.key === ' ') {
            ev.preventDefault();
            if (d.childIds.length > 0) toggle(d);
            else if (options.onNode) options.onNode(d, ev);
          } else if ((ev.key === 'b' || ev.key === 'B') && options.onNode) {
            ev.preventDefault();
            options.onNode(d, ev);
          }
        });
      }
      state.elementOf.set(d, g);
      state.byId.set(d.id, g);
      for (const k of d.keys) state.byKey.set(k, g);
    }
    scroller.scrollLeft = left;
    scroller.scrollTop = top;
    state.drawnNodes = order.length;
    if (options.afterRender) options.afterRender(state);
  }

  // Opens every collapsed list above the description node `id`; true when
  // it lies in this tree.
  state.reveal = (id) => {
    const parents = parentsOf(nodes);
    const path = [];
    for (let i = id; i >= 0; i = parents[i]) path.push(i);
    if (path[path.length - 1] !== fn.root) return false;
    if (!state.drawn) state.draw();
    path.reverse();
    let d = root;
    let changed = false;
    for (const step of path.slice(1)) {
      const next = childrenOf(nodes, d).find((c) => c.id === step);
      // The head word of an operation's list is drawn as the list itself.
      if (!next) break;
      if (d.collapsed) { d.collapsed = false; changed = true; }
      d = next;
    }
    if (changed) render();
    return true;
  };
  state.render = render;
  state.figure = figure;
  state.scroller = scroller;
  state.source = source;
  state.drawn = false;
  state.drawnNodes = 0;
  // Draws the picture, when it was left for later (options.later).
  state.draw = () => {
    if (state.drawn) return;
    state.drawn = true;
    root = buildDrawing(nodes, fn.root, source);
    state.root = root;
    scroller.style.minHeight = '';
    render();
    showRoot(state);
  };
  if (options.later) scroller.style.minHeight = '120px';
  else state.draw();
  return state;
}

// Pictures of more functions than this get an index of functions above them.
const INDEX_FROM = 4;

// A one-line bar that stays above the pictures: the function chosen is
// scrolled to just below it, and its picture takes the focus.
function drawIndex(box, description, pictures, source) {
  const nav = document.createElement('nav');
  nav.className = 'tree-index';
  nav.setAttribute('aria-label', 'Functions');
  const label = document.createElement('label');
  label.textContent = `${description.functions.length} functions, go to `;
  const select = document.createElement('select');
  const prompt = document.createElement('option');
  prompt.value = '';
  prompt.textContent = 'choose…';
  select.appendChild(prompt);
  description.functions.forEach((fn, i) => {
    const option = document.createElement('option');
    option.value = String(i);
    option.textContent = source ? nameText(fn.name) : fn.name;
    select.appendChild(option);
  });
  select.addEventListener('change', () => {
    if (select.value === '') return;
    const picture = pictures[Number(select.value)];
    picture.draw();
    const { figure, scroller } = picture;
    figure.style.scrollMarginTop = `${nav.offsetHeight + 6}px`;
    figure.scrollIntoView({ block: 'start' });
    scroller.focus({ preventScroll: true });
  });
  label.appendChild(select);
  nav.appendChild(label);
  box.insertBefore(nav, box.firstChild);
}

// Draws every function of a description into `box`; returns the pictures.
// Options as for drawTree, and options.onDrawn() once every picture is drawn.
export function drawAllTrees(box, description, options = {}) {
  box.textContent = '';
  const generation = (box.drawings = (box.drawings || 0) + 1);
  if (!description || description.functions.length === 0) {
    const p = document.createElement('p');
    p.className = 'note';
    p.textContent = 'No function was compiled.';
    box.appendChild(p);
    if (options.onDrawn) options.onDrawn();
    return [];
  }
  const later = !!options.inViewFirst;
  const pictures = description.functions.map((fn) => drawTree(box, description, fn, { ...options, later }));
  if (description.functions.length >= INDEX_FROM) {
    drawIndex(box, description, pictures, options.source || description.source);
  }
  if (later) drawInViewFirst(box, pictures, generation, options.onDrawn);
  else if (options.onDrawn) options.onDrawn();
  return pictures;
}

// With options.inViewFirst the pictures on screen are drawn at once (in a
// hidden box, the first FIRST_NODES nodes' worth), the others in slices
// between frames, in order, from the frame after; options.onDrawn() once
// all are. A new drawing in the box ends the old one's slices. A picture
// asked for before its turn (revealed, or chosen in the index) is drawn then.
const FIRST_NODES = 1500;
const SLICE_MS = 12;
function drawInViewFirst(box, pictures, generation, onDrawn) {
  let next = 0;
  let nodes = 0;
  const shown = box.getClientRects().length > 0;
  const onScreen = (p) => (shown ? p.figure.getBoundingClientRect().top < window.innerHeight : nodes < FIRST_NODES);
  while (next < pictures.length && onScreen(pictures[next])) {
    pictures[next].draw();
    nodes += pictures[next++].drawnNodes;
  }
  const slice = () => {
    if (box.drawings !== generation) return;
    const started = performance.now();
    while (next < pictures.length && performance.now() - started < SLICE_MS) pictures[next++].draw();
    if (next < pictures.length) setTimeout(slice, 0);
    else if (onDrawn) onDrawn();
  };
  // The rest after the browser has shown the first ones.
  if (document.hidden) setTimeout(slice, 0);
  else requestAnimationFrame(() => setTimeout(slice, 0));
}

// The spans each description node was made from: a list's text (and, for a
// list drawn as its operation, its head word's token), a word's token.
function ownSpans(nodes, source) {
  if (nodes.ownSpans && nodes.ownSpans.source === source) return nodes.ownSpans;
  const spans = nodes.map(() => null);
  const heads = new Set();
  nodes.forEach((n, i) => {
    const span = n.k === 'l' && spanOfKey(source, n.key);
    if (!span) return;
    const list = [span];
    const first = n.c.length ? nodes[n.c[0]] : null;
    if (first && first.k === 'o' && !first.tail) {
      heads.add(n.c[0]);
      // The head word's own token, where it has one.
      const head = spanOfKey(source, first.key);
      if (head !== span) list.push(head);
    }
    spans[i] = list;
  });
  nodes.forEach((n, i) => {
    const span = n.k !== 'l' && !heads.has(i) && spanOfKey(source, n.key);
    if (span) spans[i] = [span];
  });
  spans.source = source;
  nodes.ownSpans = spans;
  return spans;
}

// Marks, in every picture, the nodes made from byte offset `offset` of the
// source: those whose span is the shortest one holding it (a cursor just
// behind a token still counts as on it). Collapsed lists above them are
// opened; the first one found is scrolled into view when `scroll` is set.
// Returns the marked description node ids; an offset below 0 clears.
export function highlightSourceAt(pictures, description, offset, { scroll = false } = {}) {
  const source = pictures.length ? pictures[0].source : null;
  let best = [];
  if (source && offset >= 0) {
    const spans = ownSpans(description.nodes, source);
    let shortest = Infinity;
    spans.forEach((list, id) => {
      if (!list) return;
      for (const span of list) {
        if (offset < span[4] || offset > span[5]) continue;
        const length = span[5] - span[4];
        if (length < shortest) {
          shortest = length;
          best = [id];
        } else if (length === shortest && best[best.length - 1] !== id) {
          best.push(id);
        }
      }
    });
  }
  let first = null;
  for (const picture of pictures) {
    const hits = new Set();
    for (const id of best) if (picture.reveal(id)) hits.add(id);
    const changed = hits.size !== picture.hits.size || [...hits].some((id) => !picture.hits.has(id));
    picture.hits = hits;
    if (changed) {
      for (const g of picture.figure.querySelectorAll('g.node.source-hit')) g.classList.remove('source-hit');
      for (const id of hits) picture.byId.get(id)?.classList.add('source-hit');
    }
    if (!first) for (const id of hits) { first = first || picture.byId.get(id); }
  }
  if (scroll && first && first.isConnected && first.getBoundingClientRect().width > 0) {
    first.scrollIntoView({ block: 'nearest', inline: 'center' });
  }
  return best;
}
