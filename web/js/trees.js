// Code trees as SVG pictures.
//
// The core describes every tree as a flat table of nodes in the printer's
// order (web/src/code_trees.h). Here a list whose first element is an
// instruction word is drawn as one node with that word's label and the rest
// of the list as its ordered children; any other list is drawn as a "( )"
// junction over all of its elements. Nil is an empty dashed slot, a pair
// drawn elsewhere is a ↗ reference, one that leads back to an open list a ↺.
//
// Every drawn node carries the keys of the evaluations it stands for:
// "p<pair>" for the list at a pair, "a<pair>" for the word in the head of a
// pair. Large trees start with their deeper parts collapsed; children are
// made only when their parent is first open.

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
function makeNode(nodes, id, depth) {
  const n = nodes[id];
  let d;
  switch (n.k) {
    case 'l': {
      const first = n.c.length ? nodes[n.c[0]] : null;
      if (first && first.k === 'o' && !first.tail) {
        d = { kind: 'op', label: first.t, op: first.op, keys: ['p' + n.p], pair: n.p, childIds: n.c.slice(1) };
      } else {
        d = { kind: 'list', label: '( )', keys: ['p' + n.p], pair: n.p, childIds: n.c };
      }
      break;
    }
    case 'o':
      d = { kind: 'leaf', label: n.t, op: n.op, keys: n.tail ? [] : ['a' + n.at], tail: !!n.tail, childIds: [] };
      break;
    case 'n':
      d = { kind: 'nil', label: '', keys: ['a' + n.at], childIds: [] };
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
  return d;
}

function childrenOf(nodes, d) {
  if (!d.made) d.made = d.childIds.map((id) => makeNode(nodes, id, d.depth + 1));
  return d.made;
}

// The root's drawn node, with the lists beyond the first MAX_OPEN nodes
// (breadth first, nearest the root first) collapsed.
export function buildDrawing(nodes, rootId) {
  const root = makeNode(nodes, rootId, 0);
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
  return Math.max(30, d.label.length * 7.6 + 14);
}

// Assigns x (centre) and y to every visible node below d, left to right;
// returns the width used. Iterative: open trees may be deep.
function layout(root, gap = GAP) {
  const order = [];
  const stack = [root];
  while (stack.length) {
    const d = stack.pop();
    order.push(d);
    const kids = visibleChildren(d);
    for (let i = kids.length - 1; i >= 0; i--) stack.push(kids[i]);
  }
  // Widths bottom-up.
  for (let i = order.length - 1; i >= 0; i--) {
    const d = order[i];
    d.w = widthOf(d);
    const kids = visibleChildren(d);
    const span = kids.reduce((s, c) => s + c.span, 0) + gap * Math.max(0, kids.length - 1);
    d.span = Math.max(d.w, span);
  }
  // Positions top-down.
  root.left = 10;
  for (const d of order) {
    d.y = d.depth * ROW + 20;
    const kids = visibleChildren(d);
    if (kids.length === 0) {
      d.x = d.left + d.span / 2;
      continue;
    }
    const span = kids.reduce((s, c) => s + c.span, 0) + gap * (kids.length - 1);
    let x = d.left + (d.span - span) / 2;
    for (const c of kids) {
      c.left = x;
      x += c.span + gap;
    }
  }
  // Parents centred over their children, bottom-up.
  for (let i = order.length - 1; i >= 0; i--) {
    const d = order[i];
    const kids = visibleChildren(d);
    if (kids.length) d.x = (kids[0].x + kids[kids.length - 1].x) / 2;
  }
  return { order, width: root.span + 20 + gap };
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

// One function's picture inside `box`. options.onNode(drawn node, event) is
// called for Shift-click or the key B on a node (breakpoints);
// options.afterRender() after every redraw (marks are applied there);
// options.gap widens the space between siblings (for values written beside
// nodes).
export function drawTree(box, description, fn, options = {}) {
  const nodes = description.nodes;
  const root = buildDrawing(nodes, fn.root);
  const state = { root, fn, byKey: new Map() };
  const figure = document.createElement('figure');
  figure.className = 'tree';
  const caption = document.createElement('figcaption');
  caption.textContent = fn.name;
  figure.appendChild(caption);
  const scroller = document.createElement('div');
  scroller.className = 'tree-scroll';
  scroller.tabIndex = 0;
  scroller.setAttribute('aria-label', `Code tree of ${fn.name}; arrow keys pan`);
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
    state.elementOf = new Map();
    for (const d of order) {
      for (const c of visibleChildren(d)) {
        el('line', { x1: d.x, y1: d.y + 11, x2: c.x, y2: c.y - 11, class: c.tail ? 'edge tail' : 'edge' }, edges);
      }
      const g = el('g', { class: `node ${d.kind}${d.cycle ? ' cycle' : ''}${d.collapsed ? ' collapsed' : ''}`, 'data-label': d.label,
        'data-kind': d.kind, 'data-keys': d.keys.join(' '), 'data-depth': d.depth }, layer);
      if (d.pair) g.setAttribute('data-pair', d.pair);
      if (d.target) g.setAttribute('data-target', d.target);
      el('title', {}, g).textContent = describeNode(d);
      el('rect', { x: d.x - d.w / 2, y: d.y - 11, width: d.w, height: 22, rx: d.kind === 'list' ? 11 : 4 }, g);
      if (d.label) {
        el('text', { x: d.x, y: d.y + 4.5, 'text-anchor': 'middle' }, g).textContent = d.label.trimEnd();
      }
      if (d.collapsed) {
        el('text', { x: d.x, y: d.y + 24, 'text-anchor': 'middle', class: 'badge' }, g).textContent =
          `+${hiddenCount(nodes, d)}`;
      }
      if (d.childIds.length > 0 || options.onNode) {
        g.setAttribute('tabindex', '0');
        g.setAttribute('role', 'button');
        g.setAttribute('aria-label', `${d.label.trim() || d.kind}${d.collapsed ? ', collapsed' : ''}`);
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
      for (const k of d.keys) state.byKey.set(k, g);
    }
    scroller.scrollLeft = left;
    scroller.scrollTop = top;
    if (options.afterRender) options.afterRender(state);
  }

  // Opens every collapsed list above the description node `id`; true when
  // it lies in this tree.
  state.reveal = (id) => {
    const parents = parentsOf(nodes);
    const path = [];
    for (let i = id; i >= 0; i = parents[i]) path.push(i);
    if (path[path.length - 1] !== fn.root) return false;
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
  render();
  return state;
}

// Draws every function of a description into `box`; returns the pictures.
export function drawAllTrees(box, description, options = {}) {
  box.textContent = '';
  if (!description || description.functions.length === 0) {
    const p = document.createElement('p');
    p.className = 'note';
    p.textContent = 'No function was compiled.';
    box.appendChild(p);
    return [];
  }
  return description.functions.map((fn) => drawTree(box, description, fn, options));
}
