// The step-through view: watch `main` evaluate, one evaluation at a time.
//
// The run worker holds one recorded run of the program (web/src/stepper.h):
// it is recorded from its start in the background, with checkpoints, and
// every move goes from the nearest checkpoint to its point: one evaluation
// forward or back, any evaluation by number (the slider and "Go to"), the
// next or previous call or return, breakpoint or write of a watched word,
// or the end. The trees are those of the object file as loaded; the node
// being evaluated is highlighted, the values that evaluations returned are
// written beside their nodes, and the frames, the evaluations in progress,
// the stack and the end of the output are listed. A run to the end colours
// every node by the evaluations it took.
import { drawAllTrees } from './trees.js';
import { objectTrees, runRequest } from './engine.js';
import { byteMapper, spanOfKey, functionOfPair, nameText, nameOfKey as sourceNameOfKey } from './source_map.js';
import { installStepSource } from './step_source.js';
import { decodeOutput, bytesOfByteString } from './bytes.js';

const REVEAL_DEPTH = 400;
const MOVE = { toEvaluation: 0, toPoint: 1, next: 2, previous: 3, toEnd: 4 };

// The end of the output as Run shows it: bytes decoded as UTF-8. A tail
// that starts inside a character skips its continuation bytes.
function outputText(point) {
  const bytes = bytesOfByteString(point.output);
  let from = 0;
  const cut = point.outputLength > bytes.length;
  if (cut) while (from < 3 && from < bytes.length && (bytes[from] & 0xc0) === 0x80) from++;
  const text = decodeOutput(bytes.subarray(from));
  return cut ? `… ${point.outputLength - bytes.length + from} bytes before …\n${text}` : text;
}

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

// For every evaluation key of a description: its function, node and depth.
function indexKeys(description) {
  const index = new Map();
  description.functions.forEach((fn, f) => {
    const stack = [[fn.root, 0]];
    while (stack.length) {
      const [id, depth] = stack.pop();
      const n = description.nodes[id];
      let key = null;
      if (n.k === 'l') key = 'p' + n.p;
      else if ((n.k === 'o' && !n.tail) || n.k === 'n') key = 'a' + n.at;
      if (key && !index.has(key)) index.set(key, { f, id, depth });
      if (n.c) for (const c of n.c) stack.push([c, depth + 1]);
    }
  });
  return index;
}

// For every line of the source: the keys of the nodes that start on it
// below a node that starts on another line (what a line breakpoint stops at).
function indexLines(description, source) {
  const lines = new Map();
  if (!source) return lines;
  for (const fn of description.functions) {
    const stack = [[fn.root, 0]];
    while (stack.length) {
      const [id, parentLine] = stack.pop();
      const n = description.nodes[id];
      let key = null;
      if (n.k === 'l') key = 'p' + n.p;
      else if ((n.k === 'o' && !n.tail) || n.k === 'n') key = 'a' + n.at;
      let line = parentLine;
      const span = key ? spanOfKey(source, key) : null;
      if (span) {
        if (span[0] !== parentLine) {
          if (!lines.has(span[0])) lines.set(span[0], new Set());
          lines.get(span[0]).add(key);
        }
        line = span[0];
      }
      if (n.c) for (const c of n.c) stack.push([c, line]);
    }
  }
  return lines;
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
    reverse: button('◀◀ Back to breakpoint', 'Back to the previous breakpoint or write of a watched word, or to the start', () => reverse(), 'R'),
    prevCall: button('◀ Previous call/return', 'Back to the previous call, function entry or return', () => previousCall(), 'P'),
    back: button('◀ Back', 'One evaluation back', () => back(), 'ArrowLeft'),
    step: button('Step ▶', 'One evaluation forward', () => forward(), 'ArrowRight'),
    call: button('Next call/return', 'On to the next call, function entry or return', () => nextCall(), 'N'),
    cont: button('Continue', 'On to the next breakpoint or write of a watched word, or to the end', () => resume(), 'C'),
    heat: button('Run to end: heat map', 'Run to the end and count the evaluations of every node', () => toEnd(), 'H'),
  };
  ui.slider = h('input', { type: 'range', min: '1', max: '1', value: '1', step: '1', 'aria-label': 'Evaluation', class: 'step-slider' });
  ui.goInput = h('input', { type: 'number', min: '1', value: '1', 'aria-label': 'Go to evaluation number', class: 'step-number' });
  ui.goButton = h('button', { type: 'button', title: 'Go to the evaluation with this number (G)', 'aria-keyshortcuts': 'G' }, 'Go to step');
  ui.progress = h('span', { class: 'note step-progress' });
  ui.position = h('div', { class: 'toolbar stepper-position' },
    h('label', {}, 'Step ', ui.slider), ui.goInput, ui.goButton, ui.progress);
  ui.watchSelect = h('select', { 'aria-label': 'Global variable to watch' });
  ui.watchIndex = h('input', { type: 'number', min: '0', max: '109999', placeholder: 'Memory index', 'aria-label': 'Memory index to watch', class: 'step-number' });
  ui.watchButton = h('button', { type: 'button', title: 'Stop where this word is written, forwards (Continue) and backwards (Back to breakpoint)' }, 'Watch');
  ui.watchList = h('ul', { class: 'watches' });
  ui.watch = h('div', { class: 'stepper-side stepper-watch' },
    h('h3', {}, 'Data breakpoints: stop where a word is written'),
    h('div', { class: 'toolbar' }, ui.watchSelect, ui.watchIndex, ui.watchButton), ui.watchList);
  box.append(
    ui.controls,
    ui.position,
    h('p', { class: 'note' }, 'Shift-click a node, or focus it and press B, to set or clear a breakpoint. ',
      'Click a line\'s cell in the editor\'s gutter, or press L, for a breakpoint on a line. ',
      'Keys: ← → step, N / P next or previous call or return, C continue, R back to breakpoint, G go to step, ',
      'H heat map, Home start again.'),
    ui.where,
    h('div', { class: 'stepper-body' }, ui.trees, h('div', {}, ui.watch, ui.side)),
  );

  const s = {
    object: null, input: null, trees: null, index: null, pictures: [], point: null, breakpoints: new Set(),
    counts: null, busy: false, history: [], watches: new Map(), globals: [], generation: 0,
    recorded: false, memory: null, lastMs: 0, coreMs: 0,
    source: null, mapper: null, lines: new Map(), lineBreakpoints: new Set(),
  };
  const editorMarks = host.editorView ? installStepSource(host.editorView, { onLine: (l) => toggleLine(l) }) : null;

  // The line of a source span, and its range in the editor's text.
  const lineOfKey = (key) => spanOfKey(s.source, key)?.[0] || 0;
  function rangeOfKey(key) {
    const span = spanOfKey(s.source, key);
    if (!span || !s.mapper) return null;
    return { from: s.mapper.pos(span[4]), to: s.mapper.pos(span[5]) };
  }

  function toggleLine(line) {
    if (!s.source) return;
    if (s.lineBreakpoints.has(line)) s.lineBreakpoints.delete(line);
    else if (s.lines.has(line)) s.lineBreakpoints.add(line);
    showLines();
    showBreakpoints();
  }

  function showLines() {
    if (!editorMarks) return;
    const counts = new Map();
    if (s.counts && s.source) {
      for (const [key, n] of Object.entries(s.counts)) {
        const line = key === 'elsewhere' ? 0 : lineOfKey(key);
        if (line) counts.set(line, (counts.get(line) || 0) + n);
      }
    }
    editorMarks.showLines(s.lineBreakpoints, counts);
    box.dataset.lineBreakpoints = [...s.lineBreakpoints].sort((a, b) => a - b).join(' ');
  }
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
    buttons.prevCall.disabled = !s.point || s.point.event <= 1;
    buttons.reverse.disabled = !s.point || s.point.event <= 1;
    for (const b of [buttons.step, buttons.call, buttons.cont, buttons.heat]) b.disabled = !s.point || ended;
    if (s.point && ended) buttons.heat.disabled = !!s.counts;
    if (focused && focused.disabled && ui.controls.contains(focused)) {
      const next = [buttons.back, buttons.start].find((b) => !b.disabled);
      if (next) next.focus();
    }
  }
  setBusy(false);

  const watchedWords = () => [...s.watches.keys()];
  function breakKeys() {
    const keys = new Set(s.breakpoints);
    for (const line of s.lineBreakpoints) for (const k of s.lines.get(line) || []) keys.add(k);
    return [...keys];
  }
  const breakPattern = () => ({ calls: false, nodes: breakKeys().map(keyNumber), words: watchedWords() });

  async function request(message) {
    if (s.busy || !s.object) return null;
    setBusy(true);
    const started = performance.now();
    try {
      const reply = await runRequest(message);
      if (reply.type === 'stopped') return null;
      if (reply.type === 'stepCounts') return reply;
      accept(reply);
      s.lastMs = performance.now() - started;
      box.dataset.ms = s.lastMs.toFixed(1);
      return reply.point;
    } catch (error) {
      ui.where.textContent = `The step-through view could not follow this run: ${error.message}`;
      ui.where.className = 'status failed';
      return null;
    } finally {
      setBusy(false);
      if (message.type !== 'stepCounts') box.dataset.moves = String(Number(box.dataset.moves || 0) + 1);
    }
  }

  function accept(reply) {
    if (reply.globals) s.globals = reply.globals;
    s.point = reply.point;
    s.coreMs = reply.ms;
    if (reply.memory) s.memory = reply.memory;
    if (reply.point.total !== null) s.recorded = true;
    s.history.push({ kind: reply.point.kind, step: reply.point.step, event: reply.point.event });
    show(reply.ms);
  }

  const move = (m, a = 0, b = 0, c = 0, pattern = null) => request({ type: 'stepMove', move: m, a, b, c, pattern });

  // Records the run on in the background; moves asked for meanwhile are
  // answered between the slices.
  async function recordRun(generation) {
    while (generation === s.generation && !s.recorded) {
      let reply;
      try {
        reply = await runRequest({ type: 'stepRecord' });
      } catch {
        return;
      }
      if (reply.type !== 'recorded' || generation !== s.generation) return;
      s.memory = reply.memory;
      if (reply.done) s.recorded = true;
      showProgress();
    }
  }

  function showProgress() {
    const m = s.memory;
    if (!m) return;
    const total = s.recorded ? m.recordedSteps : Math.max(m.recordedSteps, s.point ? s.point.step : 1);
    ui.slider.max = String(Math.max(1, total));
    ui.goInput.max = String(Math.max(1, total));
    ui.progress.textContent = s.recorded
      ? `${m.recordedSteps} steps in all; ${m.checkpoints} checkpoints, ${(m.bytes / 1048576).toFixed(1)} MiB`
      : `recording… ${m.recordedSteps} steps so far`;
    box.dataset.recorded = s.recorded ? 'true' : 'false';
    box.dataset.total = s.recorded ? String(m.recordedSteps) : '';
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
      s.watches.clear();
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
    // The compile's source map fits the loaded trees, since pairs keep
    // their indexes; an opened object file has none.
    const source = host.getSource ? host.getSource() : null;
    if (source !== s.source) s.lineBreakpoints.clear();
    s.source = source;
    s.mapper = source && host.editorText ? byteMapper(host.editorText()) : null;
    s.lines = indexLines(s.trees, source);
    s.counts = null;
    s.history = [];
    s.recorded = false;
    s.generation += 1;
    s.pictures = drawAllTrees(ui.trees, s.trees, { onNode: toggleBreakpoint, afterRender: mark, gap: 44, source: s.source });
    showLines();
    const point = await request({ type: 'stepOpen', object: s.object, input: s.input });
    if (point) {
      showWatches();
      showProgress();
      recordRun(s.generation);
    }
    return point;
  }

  const forward = () => move(MOVE.toEvaluation, s.point.step + 1);
  const back = () => move(MOVE.toEvaluation, Math.max(1, s.point.kind === 'enter' ? s.point.step - 1 : s.point.step));
  const goTo = (n) => move(MOVE.toEvaluation, Math.max(1, Math.floor(Number(n) || 1)));
  const nextCall = () => move(MOVE.next, 0, 0, 0, { calls: true });
  const previousCall = () => move(MOVE.previous, 0, 0, 0, { calls: true });
  const hasBreaks = () => s.breakpoints.size > 0 || s.watches.size > 0 || s.lineBreakpoints.size > 0;
  const resume = () => (hasBreaks() ? move(MOVE.next, 0, 0, 0, breakPattern()) : move(MOVE.toEnd));
  const reverse = () => (hasBreaks() ? move(MOVE.previous, 0, 0, 0, breakPattern()) : move(MOVE.toEvaluation, 1));
  async function toEnd() {
    const counted = await request({ type: 'stepCounts' });
    if (!counted) return null;
    s.counts = counted.counts;
    showLines();
    const point = await move(MOVE.toEnd);
    // The end of a run to the end carries the counts.
    if (point) point.counts = s.counts;
    return point;
  }

  ui.slider.addEventListener('change', () => goTo(ui.slider.value));
  ui.goButton.addEventListener('click', () => goTo(ui.goInput.value));
  ui.goInput.addEventListener('keydown', (ev) => {
    if (ev.key === 'Enter') {
      ev.preventDefault();
      goTo(ui.goInput.value);
    }
  });

  function addWatch(at, name) {
    if (!Number.isInteger(at) || at < 0 || at >= 110000) return;
    s.watches.set(at, name || `Memory[${at}]`);
    showWatches();
  }
  ui.watchButton.addEventListener('click', () => {
    if (ui.watchIndex.value !== '') {
      addWatch(Number(ui.watchIndex.value), null);
      ui.watchIndex.value = '';
    } else if (ui.watchSelect.value !== '') {
      const g = s.globals.find((x) => String(x.at) === ui.watchSelect.value);
      if (g) addWatch(g.at, g.name);
    }
  });

  function showWatches() {
    ui.watchSelect.textContent = '';
    ui.watchSelect.append(h('option', { value: '' }, s.globals.length ? 'global…' : 'no globals'));
    for (const g of s.globals) ui.watchSelect.append(h('option', { value: String(g.at) }, `${g.name} (${g.at})`));
    ui.watchList.textContent = '';
    for (const [at, name] of s.watches) {
      ui.watchList.append(h('li', {}, `${name} at ${at} `,
        h('button', { type: 'button', title: `Stop watching ${name}`, onclick: () => { s.watches.delete(at); showWatches(); } }, 'remove')));
    }
    if (!s.watches.size) ui.watchList.append(h('li', { class: 'note' }, 'none'));
  }

  function watchName(at) {
    return s.watches.get(at) || s.globals.find((g) => g.at === at)?.name || `Memory[${at}]`;
  }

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
    // A node being evaluated again (the current one, or one further out in
    // a recursion) has no value yet: what it returned before belongs to
    // another evaluation, often in another frame.
    const inProgress = new Set((s.point?.active || []).map((a) => a.key));
    const values = new Map((s.point?.recent || []).filter(([k]) => !inProgress.has(k)));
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
    // A node nested deeper than this stays folded away in its picture:
    // drawing every list above it open would hold up each step.
    if (!at || at.depth > REVEAL_DEPTH) return;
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

  // A label with the name its word refers to, as the trees write it.
  function withName(label, key) {
    const name = sourceNameOfKey(s.source, key);
    return name ? `${label} ${name}` : label;
  }

  function labelOf(entry) {
    if (entry.label) return withName(entry.label.trim(), entry.key);
    return entry.key === 'a0' ? 'nil (no element)' : entry.op === 0 ? 'nil' : entry.key;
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
      case 'store':
        text = `Step ${p.step}: ${top ? labelOf(top) : 'the run'}${top && nameOfKey(top.key) ? ` in ${nameOfKey(top.key)}` : ''} wrote ${p.store.value} to ${watchName(p.store.at)} (Memory ${p.store.at}).`;
        break;
      case 'error':
        text = `Step ${p.step}: ${p.output.slice(p.output.lastIndexOf('error: ')).trim()} at ${top ? labelOf(top) : 'the start'}${top && nameOfKey(top.key) ? ` in ${nameOfKey(top.key)}` : ''} (exit status ${p.status}).`;
        break;
      default:
        text = `The run ended after ${p.steps} steps with exit status ${p.status}.`;
    }
    ui.where.textContent = `${text} (reached in ${ms.toFixed(1)} ms)`;
    ui.slider.value = String(p.step);
    ui.goInput.value = String(p.step);
    showProgress();
    ui.where.className = p.kind === 'error' ? 'status failed' : 'status';
    box.dataset.kind = p.kind;
    box.dataset.step = String(p.step);
    box.dataset.current = current || '';
    for (const picture of s.pictures) mark(picture);
    reveal(current);
    if (editorMarks) {
      const range = p.kind === 'end' ? null : rangeOfKey(current);
      editorMarks.showStep(range);
      box.dataset.line = range ? String(lineOfKey(current)) : '';
    }
    showSide();
  }

  function table(head, rows) {
    return h('table', {}, h('thead', {}, h('tr', {}, ...head.map((c) => h('th', { scope: 'col' }, c)))),
      h('tbody', {}, ...rows.map((r) => h('tr', {}, ...r.map((c) => h('td', {}, String(c)))))));
  }

  function showBreakpoints() {
    const list = box.querySelector('.breakpoints');
    if (list) {
      const parts = [...s.breakpoints].map((k) => `${labelOfKey(k)}${nameOfKey(k) ? ` in ${nameOfKey(k)}` : ''}`);
      for (const line of [...s.lineBreakpoints].sort((a, b) => a - b)) parts.push(`line ${line}`);
      list.textContent = parts.length ? parts.join(' · ') : 'none';
    }
  }

  function showSide() {
    const p = s.point;
    ui.side.textContent = '';
    const frames = p.frames.map((f) => {
      const name = nameOfKey(f.key) || `function at ${f.pair}`;
      const names = slotNames(f.pair);
      const slots = f.slots.map((v, j) => {
        const what = `${j < f.args ? 'parameter' : 'local'} ${j + 1}`;
        return names && names[j] ? `${names[j]} = ${v} (${what})` : `${what} = ${v}`;
      }).join(', ');
      return [f.entering ? `${name} (being entered)` : name, f.fp, slots || '(no slots)'];
    });
    const more = p.frameCount > p.frames.length ? ` (the innermost ${p.frames.length} of ${p.frameCount})` : '';
    ui.side.append(
      h('h3', {}, `Frames, innermost first${more}`),
      frames.length ? table(['function', 'FP', 'slots'], frames) : h('p', { class: 'note' }, 'No frame yet.'),
      h('h3', {}, `Evaluations in progress (${p.depth})`),
      h('ol', { class: 'active', reversed: '' }, ...p.active.slice().reverse().slice(0, 30).map((a) =>
        h('li', {}, `${labelOf(a)}${nameOfKey(a.key) ? ` (${nameOfKey(a.key)})` : ''}`))),
      h('h3', {}, 'Values returned, latest last'),
      h('p', { class: 'recent' }, p.recent.map(([k, v]) => `${labelOfKey(k)} = ${v}`).join(' · ') || '—'),
      h('h3', {}, `Stack (SP ${p.sp}, FP ${p.fp}, heap top ${p.heapTop})`),
      h('p', { class: 'stack-words' }, p.stack.length
        ? p.stack.map((w, i) => `${p.stackFrom + i}:${w}${p.stackFrom + i === p.fp ? '←FP' : ''}`).join(' ') : 'empty'),
      h('h3', {}, 'Breakpoints'),
      h('p', { class: 'breakpoints' }),
      h('h3', {}, `Output so far (${p.outputLength} bytes, the end shown)`),
      h('pre', { class: 'output step-output' }, outputText(p)),
    );
    const out = ui.side.querySelector('.step-output');
    out.scrollTop = out.scrollHeight;
    showBreakpoints();
    if (s.counts) ui.side.append(h('h3', {}, 'Steps per function'), heatTable());
  }

  // The names of a function's parameters and locals, when the compile
  // gave them.
  function slotNames(pair) {
    const fn = functionOfPair(s.source, pair);
    if (!fn || !Array.isArray(fn.slots)) return null;
    const names = [];
    for (const slot of fn.slots) names[slot.slot - 1] = nameText(slot.name);
    return names;
  }

  function labelOfKey(key) {
    const at = s.index.get(key);
    if (!at) return key;
    const n = s.trees.nodes[at.id];
    if (n.k === 'l') {
      const first = n.c.length ? s.trees.nodes[n.c[0]] : null;
      return first && first.k === 'o' ? `(${withName(first.t.trim(), key)} …)` : '( )';
    }
    return n.k === 'n' ? 'nil' : withName(n.t.trim(), key);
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
    // L sets or clears a breakpoint on the line of the node being evaluated.
    if (ev.key === 'l' && s.source) {
      const line = lineOfKey(currentKey());
      if (line) {
        ev.preventDefault();
        toggleLine(line);
      }
      return;
    }
    if (ev.key === 'g') {
      ev.preventDefault();
      ui.goInput.focus();
      ui.goInput.select();
      return;
    }
    const actions = { ArrowRight: buttons.step, ArrowLeft: buttons.back, n: buttons.call, p: buttons.prevCall,
      c: buttons.cont, r: buttons.reverse, h: buttons.heat, Home: buttons.start };
    const b = actions[ev.key];
    if (b && !b.disabled) {
      ev.preventDefault();
      b.click();
    }
  });

  // The focus on the first button that moves on, so that the keys work.
  const focus = () => [buttons.step, buttons.start].find((b) => !b.disabled)?.focus();

  return { start, forward, back, goTo, nextCall, previousCall, resume, reverse, toEnd, addWatch, focus, state: s };
}
