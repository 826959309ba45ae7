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
//
// It is made of four parts: the session with the run worker, one method per
// request (step_session.js); the breakpoints on nodes, lines and data
// (step_breakpoints.js); what is shown (step_view.js); and the table of keys
// the toolbar, its help and the key map are made from (step_keys.js). This
// file ties them to the page: the commands, and what starts a run.
import { drawAllTrees } from './trees.js';
import { objectTrees, runRequest } from './engine.js';
import { byteMapper } from './source_map.js';
import { installStepSource } from './step_source.js';
import { createStepSession, MOVE, FOLLOW } from './step_session.js';
import { createBreakpoints, indexLines } from './step_breakpoints.js';
import { createStepView } from './step_view.js';
import { h } from './element.js';
import { keyMap } from './step_keys.js';
import { createMachinePicture } from './machine_picture.js';
import { valueLink } from './provenance.js';
import { liveTreesOf, markChanged } from './live_trees.js';

// For every evaluation key of a description: its function, node and depth.
function indexKeys(description) {
  const index = new Map();
  description.functions.forEach((fn, f) => {
    const stack = [[fn.root, 0]];
    while (stack.length) {
      const [id, depth] = stack.pop();
      const n = description.nodes[id];
      if (n.key && !index.has(n.key)) index.set(n.key, { f, id, depth });
      if (n.c) for (const c of n.c) stack.push([c, depth + 1]);
    }
  });
  return index;
}

export function createStepper(box, host) {
  // The program being stepped: its object file and input, its trees as
  // loaded with their keys, the compile's source map (null for an opened
  // object file), the pictures, and after a run to the end the counts.
  const program = {
    object: null, input: null, trees: null, index: null, source: null, mapper: null, pictures: [], counts: null,
    // The trees as loaded, and what the drawn ones are (live_trees.js).
    loadedTrees: null, live: null,
  };
  const breakpoints = createBreakpoints();
  const editorMarks = host.editorView ? installStepSource(host.editorView, { onLine: (l) => toggleLine(l) }) : null;
  let view = null;
  let picture = null;
  const session = createStepSession(runRequest, {
    busy: (busy) => view.showBusy(busy),
    point: (point, ms) => {
      view.show(ms);
      picture.show();
    },
    timed: (ms) => { box.dataset.ms = ms.toFixed(1); },
    failed: (message) => view.status(`The step-through view could not follow this run: ${message}`, true),
    answered: () => { box.dataset.moves = String(Number(box.dataset.moves || 0) + 1); },
    progress: () => view.showProgress(),
  });

  const hasRun = () => !!program.object;
  const move = (...args) => (hasRun() ? session.move(...args) : Promise.resolve(null));
  const forward = () => move(MOVE.toEvaluation, session.point.step + 1);
  const back = () => move(MOVE.toEvaluation, Math.max(1, session.point.kind === 'enter' ? session.point.step - 1 : session.point.step));
  const goTo = (n) => move(MOVE.toEvaluation, Math.max(1, Math.floor(Number(n) || 1)));
  const nextCall = () => move(MOVE.next, 0, 0, 0, { calls: true });
  const previousCall = () => move(MOVE.previous, 0, 0, 0, { calls: true });
  const resume = () => (breakpoints.any() ? move(MOVE.next, 0, 0, 0, breakpoints.pattern()) : move(MOVE.toEnd));
  const reverse = () => (breakpoints.any() ? move(MOVE.previous, 0, 0, 0, breakpoints.pattern()) : move(MOVE.toEvaluation, 1));
  // The values' links (provenance.js): where a word's value was written, the
  // sources of that write, the next write and read, a value returned.
  const followed = (kind, ...args) => (hasRun() ? session.follow(kind, ...args) : Promise.resolve(null));
  const follow = {
    lastWrite: (word) => followed(FOLLOW.lastWrite, word),
    sourceWrite: (word, event, stores) => followed(FOLLOW.sourceWrite, word, event, stores),
    nextWrite: (word) => followed(FOLLOW.nextWrite, word),
    nextRead: (word) => followed(FOLLOW.nextRead, word),
    returned: () => followed(FOLLOW.returned),
    recent: (back) => followed(FOLLOW.recent, back),
  };
  async function toEnd() {
    if (!hasRun()) return null;
    const counts = await session.counts();
    if (!counts) return null;
    program.counts = counts;
    view.showLines();
    const point = await move(MOVE.toEnd);
    // The end of a run to the end carries the counts.
    if (point) point.counts = program.counts;
    return point;
  }

  function toggleLine(line) {
    if (!program.source) return;
    breakpoints.toggleLine(line);
    view.showLines();
    view.showBreakpoints();
  }

  function toggleNode(d) {
    const key = d.keys[0];
    if (!key) return;
    breakpoints.toggleNode(key);
    view.markAll();
    view.showBreakpoints();
  }

  function addWatch(at, name) {
    if (breakpoints.watch(at, name)) view.showWatches();
  }

  function unwatch(at) {
    breakpoints.unwatch(at);
    view.showWatches();
  }

  async function start() {
    if (session.busy) return null;
    if (!host.isOpened() && !host.isCompiled()) {
      if (!(await host.compile())) {
        view.status('The program does not compile; see the listing.');
        return null;
      }
    }
    const object = host.getObject();
    if (!object) return null;
    // Breakpoints belong to the program they were set in.
    const before = program.object;
    if (!before || before.length !== object.length || before.some((b, i) => b !== object[i])) {
      breakpoints.nodes.clear();
      breakpoints.watches.clear();
    }
    program.object = object;
    program.input = host.getInput();
    const names = (host.getTrees()?.functions || []).map((f) => `${f.pair} ${f.name}`).join('\n');
    const loaded = await objectTrees(program.object, names);
    if (loaded.status !== 0) {
      view.status(loaded.message.trim());
      return null;
    }
    program.trees = loaded.trees;
    program.loadedTrees = loaded.trees;
    program.live = null;
    program.index = indexKeys(program.trees);
    // The compile's source map fits the loaded trees, since pairs keep
    // their indexes; an opened object file has none.
    const source = host.getSource ? host.getSource() : null;
    if (source !== program.source) breakpoints.lines.clear();
    program.source = source;
    program.mapper = source && host.editorText ? byteMapper(host.editorText()) : null;
    breakpoints.setLineHeads(indexLines(program.index, source));
    program.counts = null;
    drawTrees(null);
    view.showLines();
    const point = await session.open(program.object, program.input);
    if (point) {
      view.showWatches();
      view.showProgress();
      session.record();
    }
    return point;
  }

  // Draws the trees of program.trees; `isChanged(key)` marks the nodes that
  // differ from the loaded program.
  function drawTrees(isChanged) {
    program.index = indexKeys(program.trees);
    program.pictures = drawAllTrees(view.ui.trees, program.trees, {
      onNode: toggleNode,
      afterRender: (drawn) => {
        view.mark(drawn);
        markChanged(drawn, isChanged);
      },
      gap: 44,
      source: program.source,
    });
  }

  // After each picture of the machine: the trees as Memory holds them, once
  // the program has written into its code, else as loaded.
  function showLiveTrees(reply) {
    const live = liveTreesOf(reply);
    const signature = live ? live.signature : null;
    box.dataset.liveTrees = live ? 'true' : 'false';
    if (signature === program.live) return;
    program.live = signature;
    program.trees = live ? live.trees : program.loadedTrees;
    drawTrees(live ? live.isChanged : null);
  }

  const commands = { start, reverse, previousCall, back, forward, nextCall, resume, toEnd, unwatch, follow };
  view = createStepView(box, { session, breakpoints, program, commands, editorMarks });
  const { ui, buttons } = view;
  const pictureBox = h('div', { class: 'stepper-picture' });
  box.append(pictureBox);
  picture = createMachinePicture(pictureBox, {
    request: runRequest,
    session,
    program,
    nameOfPair: (pair) => program.loadedTrees?.functions.find((f) => f.pair === pair)?.name || null,
    // The link from a word to the evaluation that last wrote it, (at, point)
    // → a node: the word panel shows it under "Last write".
    lastWrite: (at) => valueLink('go to the evaluation that wrote it', at, follow),
    onPicture: showLiveTrees,
  });
  view.showBusy(false);

  ui.slider.addEventListener('change', () => goTo(ui.slider.value));
  ui.goButton.addEventListener('click', () => goTo(ui.goInput.value));
  ui.goInput.addEventListener('keydown', (ev) => {
    if (ev.key === 'Enter') {
      ev.preventDefault();
      goTo(ui.goInput.value);
    }
  });
  ui.watchButton.addEventListener('click', () => {
    if (ui.watchIndex.value !== '') {
      addWatch(Number(ui.watchIndex.value), null);
      ui.watchIndex.value = '';
    } else if (ui.watchSelect.value !== '') {
      const g = session.globals.find((x) => String(x.at) === ui.watchSelect.value);
      if (g) addWatch(g.at, g.name);
    }
  });

  box.addEventListener('keydown', (ev) => {
    if (ev.target.closest('input, textarea, select') || ev.ctrlKey || ev.metaKey || ev.altKey) return;
    // Inside a picture the arrow keys pan it.
    if (ev.key.startsWith('Arrow') && ev.target.closest('.tree-scroll')) return;
    const command = keyMap.get(ev.key);
    // L sets or clears a breakpoint on the line of the node being evaluated.
    if (command === 'lineBreakpoint') {
      const line = program.source ? view.lineOfKey(view.currentKey()) : 0;
      if (line) {
        ev.preventDefault();
        toggleLine(line);
      }
    } else if (command === 'goTo') {
      ev.preventDefault();
      ui.goInput.focus();
      ui.goInput.select();
    } else if (buttons[command] && !buttons[command].disabled) {
      ev.preventDefault();
      buttons[command].click();
    }
  });

  // The focus on the first button that moves on, so that the keys work.
  const focus = () => [buttons.forward, buttons.start].find((b) => !b.disabled)?.focus();

  // What the browser tests read: the point shown, the globals and the
  // recording's size from the worker, the data breakpoints.
  const state = {
    get point() { return session.point; },
    get globals() { return session.globals; },
    get memory() { return session.memory; },
    watches: breakpoints.watches,
  };
  box.stepperState = state;
  return { start, forward, back, goTo, nextCall, previousCall, resume, reverse, toEnd, addWatch, focus, state, follow };
}
