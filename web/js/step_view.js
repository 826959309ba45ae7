// What the step-through view shows of a point of the run: the toolbar (made
// from the table of keys, step_keys.js), the position and the recording's
// progress, the status line, the marks on the trees (the node being
// evaluated, breakpoints, the values returned lately or, after a run to the
// end, the counts: the heat map), the span in the editor, and the panel
// beside the trees: data breakpoints, frames, evaluations in progress,
// values returned, the stack, breakpoints, the output so far and the steps
// per function.
//
// The view reads the session (step_session.js), the breakpoints
// (step_breakpoints.js) and the program being stepped (`program`: trees,
// index, source, mapper, counts, pictures); it changes none of them.
import { spanOfKey, functionOfPair, nameText, nameOfKey as sourceNameOfKey } from './source_map.js';
import { decodeOutput, bytesOfByteString } from './bytes.js';
import { NO_PAIR_KEY } from './node_key.js';
import { h } from './element.js';
import { placeNotes, compactNumber } from './node_notes.js';
import { toolbarRows, titleOf, shortcutOf, helpText } from './step_keys.js';
import { valueLink, returnedLink, recentLink, originPanel } from './provenance.js';

// A node nested deeper than this stays folded away in its picture: drawing
// every list above it open would hold up each step.
const REVEAL_DEPTH = 400;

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


// The view in `box`. `commands` holds a function for each toolbar row of the
// table of keys, unwatch(at) for a data breakpoint's remove button, and
// `follow`, the moves of the values' links (provenance.js);
// `editorMarks` is the editor's step marks (step_source.js), or null.
export function createStepView(box, { session, breakpoints, program, commands, editorMarks }) {
  const ui = {
    controls: h('div', { class: 'toolbar stepper-controls', role: 'toolbar', 'aria-label': 'Stepping' }),
    where: h('div', { class: 'status', role: 'status', 'aria-live': 'polite' }, 'Press Start to step through main.'),
    trees: h('div', { class: 'stepper-trees' }),
    side: h('div', { class: 'stepper-side' }),
  };
  const buttons = {};
  for (const r of toolbarRows()) {
    buttons[r.name] = h('button', { type: 'button', title: titleOf(r.name), 'aria-keyshortcuts': r.shortcut,
      onclick: () => commands[r.name]() }, r.button);
    ui.controls.append(buttons[r.name]);
  }
  ui.slider = h('input', { type: 'range', min: '1', max: '1', value: '1', step: '1', 'aria-label': 'Evaluation', class: 'step-slider' });
  ui.goInput = h('input', { type: 'number', min: '1', value: '1', 'aria-label': 'Go to evaluation number', class: 'step-number' });
  ui.goButton = h('button', { type: 'button', title: titleOf('goTo'), 'aria-keyshortcuts': shortcutOf('goTo') }, 'Go to step');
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
    h('p', { class: 'note' }, helpText()),
    ui.where,
    h('div', { class: 'stepper-body' }, ui.trees, h('div', {}, ui.watch, ui.side)),
  );

  // The line of a source span, and its range in the editor's text.
  const lineOfKey = (key) => spanOfKey(program.source, key)?.[0] || 0;
  function rangeOfKey(key) {
    const span = spanOfKey(program.source, key);
    if (!span || !program.mapper) return null;
    return { from: program.mapper.pos(span[4]), to: program.mapper.pos(span[5]) };
  }

  // Buttons stay enabled while a move is on its way (a move asked for then
  // is ignored): a disabled button would drop the keyboard focus. One that
  // cannot move at all is disabled, and the focus goes to one that can.
  function showBusy(busy) {
    box.dataset.busy = busy ? 'true' : 'false';
    if (busy) return;
    const p = session.point;
    const focused = document.activeElement;
    const ended = p && (p.kind === 'end' || p.kind === 'error');
    buttons.start.disabled = !program.object;
    buttons.back.disabled = !p || p.step <= 1;
    buttons.previousCall.disabled = !p || p.event <= 1;
    buttons.reverse.disabled = !p || p.event <= 1;
    for (const b of [buttons.forward, buttons.nextCall, buttons.resume, buttons.toEnd]) b.disabled = !p || ended;
    if (p && ended) buttons.toEnd.disabled = !!program.counts;
    if (focused && focused.disabled && ui.controls.contains(focused)) {
      const next = [buttons.back, buttons.start].find((b) => !b.disabled);
      if (next) next.focus();
    }
  }

  function status(text, failed = false) {
    ui.where.textContent = text;
    if (failed) ui.where.className = 'status failed';
  }

  // The line breakpoints and, after a run to the end, the evaluations per
  // line, in the editor's gutter.
  function showLines() {
    if (!editorMarks) return;
    const counts = new Map();
    if (program.counts && program.source) {
      for (const [key, n] of Object.entries(program.counts)) {
        const line = key === 'elsewhere' ? 0 : lineOfKey(key);
        if (line) counts.set(line, (counts.get(line) || 0) + n);
      }
    }
    editorMarks.showLines(breakpoints.lines, counts);
    box.dataset.lineBreakpoints = [...breakpoints.lines].sort((a, b) => a - b).join(' ');
  }

  function showProgress() {
    const m = session.memory;
    if (!m) return;
    const p = session.point;
    const total = session.recorded ? m.recordedSteps : Math.max(m.recordedSteps, p ? p.step : 1);
    ui.slider.max = String(Math.max(1, total));
    ui.goInput.max = String(Math.max(1, total));
    ui.progress.textContent = session.recorded
      ? `${m.recordedSteps} steps in all; ${m.checkpoints} checkpoints, ${(m.bytes / 1048576).toFixed(1)} MiB`
      : `recording… ${m.recordedSteps} steps so far`;
    box.dataset.recorded = session.recorded ? 'true' : 'false';
    box.dataset.total = session.recorded ? String(m.recordedSteps) : '';
  }

  function showWatches() {
    const globals = session.globals;
    ui.watchSelect.textContent = '';
    ui.watchSelect.append(h('option', { value: '' }, globals.length ? 'global…' : 'no globals'));
    for (const g of globals) ui.watchSelect.append(h('option', { value: String(g.at) }, `${g.name} (${g.at})`));
    ui.watchList.textContent = '';
    for (const [at, name] of breakpoints.watches) {
      ui.watchList.append(h('li', {}, `${name} at ${at} `,
        h('button', { type: 'button', title: `Stop watching ${name}`, onclick: () => commands.unwatch(at) }, 'remove')));
    }
    if (!breakpoints.watches.size) ui.watchList.append(h('li', { class: 'note' }, 'none'));
  }

  function watchName(at) {
    return breakpoints.watches.get(at) || session.globals.find((g) => g.at === at)?.name || nameOfWord(at);
  }

  // The key the view is about: the node being evaluated, the function that
  // returned, or the node whose evaluation failed.
  function currentKey() {
    const p = session.point;
    if (!p) return null;
    if (p.kind === 'return') return p.returned;
    if (p.kind === 'end') return null;
    return p.active.length ? p.active[p.active.length - 1].key : null;
  }

  function nameOfKey(key) {
    const at = program.index && program.index.get(key);
    return at ? program.trees.functions[at.f].name : null;
  }

  // Classes and annotations of one picture's nodes.
  function mark(picture) {
    const point = session.point;
    const counts = program.counts;
    const current = currentKey();
    // A node being evaluated again (the current one, or one further out in
    // a recursion) has no value yet: what it returned before belongs to
    // another evaluation, often in another frame.
    const inProgress = new Set((point?.active || []).map((a) => a.key));
    const values = new Map((point?.recent || []).filter(([k]) => !inProgress.has(k)));
    const max = counts ? Math.max(1, ...Object.values(counts)) : 1;
    const notes = [];
    for (const [key, g] of picture.byKey) {
      g.classList.toggle('current', key === current && point.kind !== 'error');
      g.classList.toggle('failed', key === current && point.kind === 'error');
      g.classList.toggle('breakpoint', breakpoints.nodes.has(key));
      const rect = g.querySelector('rect');
      rect.style.fill = '';
      // Beside each node: after a run to the end its count, else the value
      // it returned last, if lately.
      if (counts ? counts[key] : values.has(key)) {
        const n = counts ? counts[key] : values.get(key);
        const sign = counts ? '×' : '= ';
        notes.push({ g, text: `${sign}${n}`, short: `${sign}${compactNumber(n)}`, className: counts ? 'value count' : 'value' });
      }
      if (counts) {
        const n = counts[key] || 0;
        g.dataset.count = String(n);
        if (n > 0) rect.style.fill = `hsl(${48 - 48 * (Math.log(n + 1) / Math.log(max + 1))}, 95%, ${88 - 30 * (Math.log(n + 1) / Math.log(max + 1))}%)`;
      } else {
        delete g.dataset.count;
      }
    }
    const svg = picture.scroller.querySelector('svg');
    if (svg) placeNotes(svg, notes);
  }

  const markAll = () => { for (const p of program.pictures) mark(p); };

  function reveal(key) {
    const at = key && program.index.get(key);
    if (!at || at.depth > REVEAL_DEPTH) return;
    const picture = program.pictures[at.f];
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
    const name = sourceNameOfKey(program.source, key);
    return name ? `${label} ${name}` : label;
  }

  function labelOf(entry) {
    if (entry.label) return withName(entry.label.trim(), entry.key);
    return entry.key === NO_PAIR_KEY ? 'nil (no element)' : entry.op === 0 ? 'nil' : entry.key;
  }

  function labelOfKey(key) {
    const at = program.index.get(key);
    if (!at) return key;
    const n = program.trees.nodes[at.id];
    if (n.k === 'l') {
      const first = n.c.length ? program.trees.nodes[n.c[0]] : null;
      return first && first.k === 'o' ? `(${withName(first.t.trim(), key)} …)` : '( )';
    }
    return n.k === 'n' ? 'nil' : withName(n.t.trim(), key);
  }

  // A point the session landed on, reached in `ms` in the core.
  function show(ms) {
    const p = session.point;
    const current = currentKey();
    const top = p.active[p.active.length - 1];
    const where = (entry) => (entry && nameOfKey(entry.key) ? ` in ${nameOfKey(entry.key)}` : '');
    let text;
    switch (p.kind) {
      case 'enter':
        text = `Step ${p.step}: evaluating ${labelOf(top)}${where(top)}.`;
        break;
      case 'return':
        text = `After step ${p.step}: ${nameOfKey(p.returned) || 'a function'} returned ${p.value}.`;
        break;
      case 'store':
        text = `Step ${p.step}: ${top ? labelOf(top) : 'the run'}${where(top)} wrote ${p.store.value} to ${watchName(p.store.at)} (Memory ${p.store.at}).`;
        break;
      case 'error':
        text = `Step ${p.step}: ${p.output.slice(p.output.lastIndexOf('error: ')).trim()} at ${top ? labelOf(top) : 'the start'}${where(top)} (exit status ${p.status}).`;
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
    markAll();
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
      h('tbody', {}, ...rows.map((r) => h('tr', {}, ...r.map((c) => h('td', {}, c instanceof Node ? c : String(c)))))));
  }

  function showBreakpoints() {
    const list = box.querySelector('.breakpoints');
    if (list) {
      const parts = [...breakpoints.nodes].map((k) => `${labelOfKey(k)}${nameOfKey(k) ? ` in ${nameOfKey(k)}` : ''}`);
      for (const line of [...breakpoints.lines].sort((a, b) => a - b)) parts.push(`line ${line}`);
      list.textContent = parts.length ? parts.join(' · ') : 'none';
    }
  }

  // The names of a function's parameters and locals, when the compile
  // gave them.
  function slotNames(pair) {
    const fn = functionOfPair(program.source, pair);
    if (!fn || !Array.isArray(fn.slots)) return null;
    const names = [];
    for (const slot of fn.slots) names[slot.slot - 1] = nameText(slot.name);
    return names;
  }

  // What a Memory word is at the current point: a global, a slot or the
  // saved FP of a frame shown, a stack word, or a word of Memory.
  function nameOfWord(word) {
    const p = session.point;
    const g = session.globals.find((x) => x.at === word);
    if (g) return nameText(g.name);
    for (const f of p.frames) {
      const fn = nameOfKey(f.key) || `function at ${f.pair}`;
      if (word === f.fp) return `the saved FP of ${fn}`;
      const j = word - (f.fp - f.slots.length);
      if (j >= 0 && j < f.slots.length) {
        const names = slotNames(f.pair);
        return `${names && names[j] ? names[j] : `${j < f.args ? 'parameter' : 'local'} ${j + 1}`} of ${fn}`;
      }
    }
    return word > 100000 ? `stack word ${word}` : `Memory[${word}]`;
  }
  const describeKey = (key) => `${labelOfKey(key)}${nameOfKey(key) ? ` in ${nameOfKey(key)}` : ''}`;
  const link = (value, word) => (value === null ? 'out of Memory' : valueLink(value, word, commands.follow, nameOfWord(word)));

  function showSide() {
    const p = session.point;
    ui.side.textContent = '';
    if (p.origin) {
      ui.side.append(h('h3', {}, 'Where the value came from'),
        originPanel(p.origin, p, commands.follow, { nameOfWord, describe: describeKey }));
    }
    const wordInput = h('input', { type: 'number', min: '0', max: '109999', placeholder: 'Memory index',
      'aria-label': 'Memory index whose last write to go to', class: 'step-number origin-word' });
    ui.side.append(h('div', { class: 'toolbar' }, wordInput,
      h('button', { type: 'button', class: 'origin-go', title: 'Go to the last write of this Memory word before this step',
        onclick: () => { if (wordInput.value !== '') commands.follow.lastWrite(Number(wordInput.value)); } }, 'Last write of word')));
    if (p.kind === 'return') {
      ui.side.append(h('p', { class: 'returned-value' }, `${nameOfKey(p.returned) || 'The evaluation'} returned `,
        returnedLink(p.value, commands.follow)));
    }
    const frames = p.frames.map((f) => {
      const name = nameOfKey(f.key) || `function at ${f.pair}`;
      const names = slotNames(f.pair);
      const slots = h('span', { class: 'slots' });
      f.slots.forEach((v, j) => {
        const what = `${j < f.args ? 'parameter' : 'local'} ${j + 1}`;
        if (j) slots.append(', ');
        slots.append(names && names[j] ? `${names[j]} = ` : `${what} = `, link(v, f.fp - f.slots.length + j),
          names && names[j] ? ` (${what})` : '');
      });
      return [f.entering ? `${name} (being entered)` : name, f.fp, f.slots.length ? slots : '(no slots)'];
    });
    const globals = h('p', { class: 'globals' });
    session.globals.forEach((g, i) => {
      if (i) globals.append(' · ');
      globals.append(`${nameText(g.name)} = `, p.globals && i < p.globals.length ? link(p.globals[i], g.at) : '?');
    });
    const stack = h('p', { class: 'stack-words' });
    p.stack.forEach((w, i) => {
      const at = p.stackFrom + i;
      if (i) stack.append(' ');
      stack.append(`${at}:`, link(w, at), at === p.fp ? '←FP' : '');
    });
    if (!p.stack.length) stack.append('empty');
    const recent = h('p', { class: 'recent' });
    p.recent.forEach(([k, v], i) => {
      if (i) recent.append(' · ');
      recent.append(`${labelOfKey(k)} = `, recentLink(v, p.recent.length - i, commands.follow));
    });
    if (!p.recent.length) recent.append('—');
    const more = p.frameCount > p.frames.length ? ` (the innermost ${p.frames.length} of ${p.frameCount})` : '';
    ui.side.append(
      h('h3', {}, `Frames, innermost first${more}`),
      frames.length ? table(['function', 'FP', 'slots'], frames) : h('p', { class: 'note' }, 'No frame yet.'),
      h('h3', {}, `Evaluations in progress (${p.depth})`),
      h('ol', { class: 'active', reversed: '' }, ...p.active.slice().reverse().slice(0, 30).map((a) =>
        h('li', {}, `${labelOf(a)}${nameOfKey(a.key) ? ` (${nameOfKey(a.key)})` : ''}`))),
      h('h3', {}, 'Values returned, latest last'),
      recent,
      h('h3', {}, 'Globals'),
      session.globals.length ? globals : h('p', { class: 'note' }, 'none'),
      h('h3', {}, `Stack (SP ${p.sp}, FP ${p.fp}, heap top ${p.heapTop})`),
      stack,
      h('h3', {}, 'Breakpoints'),
      h('p', { class: 'breakpoints' }),
      h('h3', {}, `Output so far (${p.outputLength} bytes, the end shown)`),
      h('pre', { class: 'output step-output' }, outputText(p)),
    );
    const out = ui.side.querySelector('.step-output');
    out.scrollTop = out.scrollHeight;
    showBreakpoints();
    if (program.counts) ui.side.append(h('h3', {}, 'Steps per function'), heatTable());
  }

  // Steps per function: every evaluation is counted once, in the function
  // whose tree holds its node.
  function heatTable() {
    const rows = new Map(program.trees.functions.map((f) => [f.name, 0]));
    let total = 0;
    for (const [key, n] of Object.entries(program.counts)) {
      total += n;
      let row;
      if (key === NO_PAIR_KEY) row = 'nil elements (no place)';
      else if (key === 'elsewhere' || !program.index.has(key)) row = 'outside the drawn trees';
      else row = nameOfKey(key);
      rows.set(row, (rows.get(row) || 0) + n);
    }
    const body = [...rows].filter(([, n]) => n > 0).sort((a, b) => b[1] - a[1]);
    const t = table(['function', 'steps'], [...body, ['all', total]]);
    t.className = 'heat-table';
    return t;
  }

  return {
    ui, buttons, status, showBusy, show, showLines, showProgress, showWatches, showBreakpoints, mark, markAll,
    currentKey, lineOfKey,
  };
}
