// The step-through view: watch `main` evaluate, one evaluation at a time.
//
// Every move asks the run worker to replay the program from its start on the
// reference walk up to the next stop (web/src/stepper.h): one evaluation
// forward or back, to the next call or return, or on to a breakpoint. The
// trees are those of the object file as loaded; the node being evaluated is
// highlighted, the values that evaluations returned are written beside their
// nodes, and the frames, the evaluations in progress and the stack are
// listed. A run to the end colours every node by the evaluations it took.
import { drawAllTrees } from './trees.js';
import { objectTrees, runRequest } from './engine.js';
import { decodeOutput, bytesOfByteString } from './bytes.js';

const MODE = { toEvaluation: 0, toCallOrReturn: 1, toBreakpoint: 2, toEnd: 3 };

function h(tag, attrs = {}, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (k === 'class') e.className = v;
    else if (k.startsWith('on')) e.addEventListener(k.slice(2), v);
    else e.setAttribute(k, v);
  }
  for (const c of children) e.append(c);
  return e;
}

// The key of a node's evaluation, as a number for the core.
function keyNumber(key) {
  const n = Number(key.slice(1));
  return key[0] === 'p' ? n * 2 : n * 2 + 1;
}

// For every evaluation key of a description: its function and node.
function indexKeys(description) {
  const index = new Map();
  description.functions.forEach((fn, f) => {
    const stack = [fn.root];
    while (stack.length) {
      const id = stack.pop();
      const n = description.nodes[id];
      let key = null;
      if (n.k === 'l') key = 'p' + n.p;
      else if ((n.k === 'o' && !n.tail) || n.k === 'n') key = 'a' + n.at;
      if (key && !index.has(key)) index.set(key, { f, id });
      if (n.c) stack.push(...n.c);
    }
  });
  return index;
}

export function createStepper(box, host) {
  const ui = {
    controls: h('div', { class: 'toolbar stepper-controls', role: 'toolbar', 'aria-label': 'Stepping' }),
    where: h('div', { class: 'status', role: 'status', 'aria-live': 'polite' }, 'Press Start to step through main.'),
    trees: h('div', { class: 'stepper-trees' }),
    side: h('div', { class: 'stepper-side' }),
  };
  const button = (label, title, action, key) => {
    const b = h('button', { type: 'button', title: `${title} (${key})`, 'aria-keyshortcuts': key, onclick: action }, label);
    ui.controls.append(b);
    return b;
  };
  const buttons = {
    start: button('Start', 'Start again from the first evaluation', () => start(), 'Home'),
    back: button('◀ Back', 'One evaluation back', () => back(), 'ArrowLeft'),
    step: button('Step ▶', 'One evaluation forward', () => forward(), 'ArrowRight'),
    call: button('Next call/return', 'On to the next call, function entry or return', () => nextCall(), 'N'),
    cont: button('Continue', 'On to the next breakpoint, or to the end', () => resume(), 'C'),
    heat: button('Run to end: heat map', 'Run to the end and count the evaluations of every node', () => toEnd(), 'H'),
  };
  box.append(
    ui.controls,
    h('p', { class: 'note' }, 'Shift-click a node, or focus it and press B, to set or clear a breakpoint. ',
      'Keys: ← → step, N next call or return, C continue, H heat map, Home start again.'),
    ui.where,
    h('div', { class: 'stepper-body' }, ui.trees, ui.side),
  );

  const s = {
    object: null, input: null, trees: null, index: null, pictures: [], point: null, breakpoints: new Set(),
    counts: null, busy: false, history: [],
  };
  box.stepperState = s;

  // Buttons stay enabled while a move is on its way (a move asked for then
  // is ignored): a disabled button would drop the keyboard focus. One that
  // cannot move at all is disabled, and the focus goes to one that can.
  function setBusy(busy) {
    s.busy = busy;
    box.dataset.busy = busy ? 'true' : 'false';
    if (busy) return;
    const focused = document.activeElement;
    const ended = s.point && (s.point.kind === 'end' || s.point.kind === 'error');
    buttons.start.disabled = !s.object;
    buttons.back.disabled = !s.point || s.point.step <= 1;
    for (const b of [buttons.step, buttons.call, buttons.cont, buttons.heat]) b.disabled = !s.point || ended;
    if (s.point && ended) buttons.heat.disabled = !!s.counts;
    if (focused && focused.disabled && ui.controls.contains(focused)) {
      const next = [buttons.back, buttons.start].find((b) => !b.disabled);
      if (next) next.focus();
    }
  }
  setBusy(false);

  async function request(mode, { target = 0, after = 0 } = {}) {
    if (s.busy || !s.object) return null;
    setBusy(true);
    try {
      const reply = await runRequest({
        type: 'step', object: s.object, input: s.input, mode, target, after,
        breakpoints: [...s.breakpoints].map(keyNumber),
      });
      if (reply.type === 'stopped') return null;
      s.point = reply.point;
      s.counts = reply.point.counts || null;
      s.history.push({ mode, kind: reply.point.kind, step: reply.point.step, event: reply.point.event });
      show(reply.ms);
      return reply.point;
    } catch (error) {
      const deep = /call stack/i.test(error.message);
      ui.where.textContent = deep
        ? 'This run nests its evaluations deeper than the browser lets the step-through view follow '
          + '(in Chromium some 1,700 nested calls of a one-parameter function); Run evaluates it in full.'
        : `The step-through view could not follow this run: ${error.message}`;
      ui.where.className = 'status failed';
      return null;
    } finally {
      setBusy(false);
      box.dataset.moves = String(Number(box.dataset.moves || 0) + 1);
    }
  }

  async function start() {
    if (s.busy) return null;
    if (!host.isOpened() && !host.isCompiled()) {
      if (!(await host.compile())) {
        ui.where.textContent = 'The program does not compile; see the listing.';
        return null;
      }
    }
    const object = host.getObject();
    if (!object) return null;
    // Breakpoints belong to the program they were set in.
    if (!s.object || s.object.length !== object.length || s.object.some((b, i) => b !== object[i])) {
      s.breakpoints.clear();
    }
    s.object = object;
    s.input = host.getInput();
    const names = (host.getTrees()?.functions || []).map((f) => `${f.pair} ${f.name}`).join('\n');
    const loaded = await objectTrees(s.object, names);
    if (loaded.status !== 0) {
      ui.where.textContent = loaded.message.trim();
      return null;
    }
    s.trees = loaded.trees;
    s.index = indexKeys(s.trees);
    s.counts = null;
    s.history = [];
    s.pictures = drawAllTrees(ui.trees, s.trees, { onNode: toggleBreakpoint, afterRender: mark, gap: 44 });
    return request(MODE.toEvaluation, { target: 1 });
  }

  const forward = () => request(MODE.toEvaluation, { target: s.point.step + 1 });
  const back = () => request(MODE.toEvaluation, {
    target: Math.max(1, s.point.kind === 'enter' ? s.point.step - 1 : s.point.step),
  });
  const nextCall = () => request(MODE.toCallOrReturn, { after: s.point.event });
  const resume = () => (s.breakpoints.size
    ? request(MODE.toBreakpoint, { after: s.point.event })
    : request(MODE.toEnd));
  const toEnd = () => request(MODE.toEnd);

  function toggleBreakpoint(d) {
    const key = d.keys[0];
    if (!key) return;
    if (s.breakpoints.has(key)) s.breakpoints.delete(key);
    else s.breakpoints.add(key);
    for (const p of s.pictures) mark(p);
    showBreakpoints();
  }

  // The key the view is about: the node being evaluated, the function that
  // returned, or the node whose evaluation failed.
  function currentKey() {
    const p = s.point;
    if (!p) return null;
    if (p.kind === 'return') return p.returned;
    if (p.kind === 'end') return null;
    return p.active.length ? p.active[p.active.length - 1].key : null;
  }

  function nameOfKey(key) {
    const at = s.index && s.index.get(key);
    return at ? s.trees.functions[at.f].name : null;
  }

  // Classes and annotations of one picture's nodes.
  function mark(picture) {
    const current = currentKey();
    const values = new Map((s.point?.recent || []).map(([k, v]) => [k, v]));
    const max = s.counts ? Math.max(1, ...Object.values(s.counts)) : 1;
    for (const [key, g] of picture.byKey) {
      g.classList.toggle('current', key === current && s.point.kind !== 'error');
      g.classList.toggle('failed', key === current && s.point.kind === 'error');
      g.classList.toggle('breakpoint', s.breakpoints.has(key));
      g.querySelectorAll('.value').forEach((t) => t.remove());
      const rect = g.querySelector('rect');
      rect.style.fill = '';
      // Beside each node: after a run to the end its count, else the value
      // it returned last, if lately.
      const note = s.counts ? (s.counts[key] ? `×${s.counts[key]}` : '')
        : values.has(key) ? `= ${values.get(key)}` : '';
      if (note) {
        const t = document.createElementNS('http://www.w3.org/2000/svg', 'text');
        t.setAttribute('class', s.counts ? 'value count' : 'value');
        t.setAttribute('x', Number(rect.getAttribute('x')) + Number(rect.getAttribute('width')) + 3);
        t.setAttribute('y', Number(rect.getAttribute('y')) + 9);
        t.textContent = note;
        g.append(t);
      }
      if (s.counts) {
        const n = s.counts[key] || 0;
        g.dataset.count = String(n);
        if (n > 0) rect.style.fill = `hsl(${48 - 48 * (Math.log(n + 1) / Math.log(max + 1))}, 95%, ${88 - 30 * (Math.log(n + 1) / Math.log(max + 1))}%)`;
      } else {
        delete g.dataset.count;
      }
    }
  }

  function reveal(key) {
    const at = key && s.index.get(key);
    if (!at) return;
    const picture = s.pictures[at.f];
    picture.reveal(at.id);
    const g = picture.byKey.get(key);
    if (g) {
      const box = picture.scroller.getBoundingClientRect();
      const r = g.getBoundingClientRect();
      if (r.left < box.left || r.right > box.right || r.top < box.top || r.bottom > box.bottom) {
        picture.scroller.scrollLeft += r.left - box.left - box.width / 2;
        picture.scroller.scrollTop += r.top - box.top - box.height / 2;
      }
      picture.figure.scrollIntoView({ block: 'nearest' });
    }
  }

  function labelOf(entry) {
    return entry.label ? entry.label.trim() : entry.key === 'a0' ? 'nil (no element)' : entry.op === 0 ? 'nil' : entry.key;
  }

  function show(ms) {
    const p = s.point;
    const current = currentKey();
    const top = p.active[p.active.length - 1];
    let text;
    switch (p.kind) {
      case 'enter':
        text = `Step ${p.step}: evaluating ${labelOf(top)}${nameOfKey(top.key) ? ` in ${nameOfKey(top.key)}` : ''}.`;
        break;
      case 'return':
        text = `After step ${p.step}: ${nameOfKey(p.returned) || 'a function'} returned ${p.value}.`;
        break;
      case 'error':
        text = `Step ${p.step}: ${p.output.slice(p.output.lastIndexOf('error: ')).trim()} at ${top ? labelOf(top) : 'the start'}${top && nameOfKey(top.key) ? ` in ${nameOfKey(top.key)}` : ''} (exit status ${p.status}).`;
        break;
      default:
        text = `The run ended after ${p.steps} steps with exit status ${p.status}.`;
    }
    ui.where.textContent = `${text} (replayed in ${ms.toFixed(1)} ms)`;
    ui.where.className = p.kind === 'error' ? 'status failed' : 'status';
    box.dataset.kind = p.kind;
    box.dataset.step = String(p.step);
    box.dataset.current = current || '';
    for (const picture of s.pictures) mark(picture);
    reveal(current);
    showSide();
  }

  function table(head, rows) {
    return h('table', {}, h('thead', {}, h('tr', {}, ...head.map((c) => h('th', { scope: 'col' }, c)))),
      h('tbody', {}, ...rows.map((r) => h('tr', {}, ...r.map((c) => h('td', {}, String(c)))))));
  }

  function showBreakpoints() {
    const list = box.querySelector('.breakpoints');
    if (list) {
      list.textContent = s.breakpoints.size
        ? [...s.breakpoints].map((k) => `${labelOfKey(k)}${nameOfKey(k) ? ` in ${nameOfKey(k)}` : ''}`).join(' · ')
        : 'none';
    }
  }

  function showSide() {
    const p = s.point;
    ui.side.textContent = '';
    const frames = p.frames.map((f) => {
      const name = nameOfKey(f.key) || `function at ${f.pair}`;
      const slots = f.slots.map((v, j) => `${j < f.args ? 'parameter' : 'local'} ${j + 1} = ${v}`).join(', ');
      return [name, f.fp, slots || '(no slots)'];
    });
    ui.side.append(
      h('h3', {}, 'Frames, innermost first'),
      frames.length ? table(['function', 'FP', 'slots'], frames) : h('p', { class: 'note' }, 'No frame yet.'),
      h('h3', {}, 'Evaluations in progress'),
      h('ol', { class: 'active', reversed: '' }, ...p.active.slice().reverse().slice(0, 30).map((a) =>
        h('li', {}, `${labelOf(a)}${nameOfKey(a.key) ? ` (${nameOfKey(a.key)})` : ''}`))),
      h('h3', {}, 'Values returned, latest last'),
      h('p', { class: 'recent' }, p.recent.map(([k, v]) => `${labelOfKey(k)} = ${v}`).join(' · ') || '—'),
      h('h3', {}, `Stack (SP ${p.sp}, FP ${p.fp}, heap top ${p.heapTop})`),
      h('p', { class: 'stack-words' }, p.stack.length
        ? p.stack.map((w, i) => `${p.stackFrom + i}:${w}${p.stackFrom + i === p.fp ? '←FP' : ''}`).join(' ') : 'empty'),
      h('h3', {}, 'Breakpoints'),
      h('p', { class: 'breakpoints' }),
      h('h3', {}, 'Output so far'),
      h('pre', { class: 'output step-output' }, decodeOutput(bytesOfByteString(p.output))),
    );
    showBreakpoints();
    if (s.counts) ui.side.append(h('h3', {}, 'Steps per function'), heatTable());
  }

  function labelOfKey(key) {
    const at = s.index.get(key);
    if (!at) return key;
    const n = s.trees.nodes[at.id];
    if (n.k === 'l') {
      const first = n.c.length ? s.trees.nodes[n.c[0]] : null;
      return first && first.k === 'o' ? `(${first.t.trim()} …)` : '( )';
    }
    return n.k === 'n' ? 'nil' : n.t.trim();
  }

  // Steps per function: every evaluation is counted once, in the function
  // whose tree holds its node.
  function heatTable() {
    const rows = new Map(s.trees.functions.map((f) => [f.name, 0]));
    let total = 0;
    for (const [key, n] of Object.entries(s.counts)) {
      total += n;
      let row;
      if (key === 'a0') row = 'nil elements (no place)';
      else if (key === 'elsewhere' || !s.index.has(key)) row = 'outside the drawn trees';
      else row = nameOfKey(key);
      rows.set(row, (rows.get(row) || 0) + n);
    }
    const body = [...rows].filter(([, n]) => n > 0).sort((a, b) => b[1] - a[1]);
    const t = table(['function', 'steps'], [...body, ['all', total]]);
    t.className = 'heat-table';
    return t;
  }

  box.addEventListener('keydown', (ev) => {
    if (ev.target.closest('input, textarea, select') || ev.ctrlKey || ev.metaKey || ev.altKey) return;
    // Inside a picture the arrow keys pan it.
    if (ev.key.startsWith('Arrow') && ev.target.closest('.tree-scroll')) return;
    const actions = { ArrowRight: buttons.step, ArrowLeft: buttons.back, n: buttons.call, c: buttons.cont,
      h: buttons.heat, Home: buttons.start };
    const b = actions[ev.key];
    if (b && !b.disabled) {
      ev.preventDefault();
      b.click();
    }
  });

  // The focus on the first button that moves on, so that the keys work.
  const focus = () => [buttons.step, buttons.start].find((b) => !b.disabled)?.focus();

  return { start, forward, back, nextCall, resume, toEnd, focus, state: s };
}
