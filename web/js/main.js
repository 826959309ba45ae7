// The playground page: editors for the program and its input (exact bytes,
// opened from files too), examples, compile (listing and trees), run
// (output, status, error line, steps, time, Stop), object files, share links,
// the program kept across reloads and the step-through view.
// First: the workers start (if core.js has not started them) before the
// other modules are set up.
import { warm } from './early.js';
import { createEditor } from './editor.js';
import { drawAllTrees } from './trees.js';
import { compileSource, runObject, stopRun, objectTrees } from './engine.js';
import { encodeShare, decodeShare } from './share.js';
import { createStepper } from './stepper.js';
import { createSourceView } from './source_view.js';
import { unusualBytes, decodeOutput, outputDecoder } from './bytes.js';
import { saveProgram, savedProgram } from './saved.js';
import { enableTapBreakpoints } from './touch_breakpoints.js';

const $ = (id) => document.getElementById(id);
// Output is kept whole (the tests read it); the page shows at most this much.
const SHOWN_OUTPUT = 1 << 20;

let examples = [];

const state = {
  compiled: null,     // the last compile's reply
  object: null,       // the object file to run (compiled or opened)
  objectName: 'a.obj',
  trees: null,        // tree description for the object (from its compile)
  output: [],         // output chunks of the current run
  outputLength: 0,
  running: false,
  lastRun: null,
};
window.playground = state;

// After every change of the program or its input: the note on bytes that
// other text boxes would lose, and the copy kept for a reload.
let changeTimer = null;
function changedSoon() {
  clearTimeout(changeTimer);
  changeTimer = setTimeout(afterChange, 150);
}
function afterChange() {
  clearTimeout(changeTimer);
  changeTimer = null;
  const source = editor.bytes();
  const input = stdin.bytes();
  describeBytes($('source-bytes'), source, 'program');
  describeBytes($('input-bytes'), input, 'input');
  saveProgram(source, input);
  document.body.dataset.saves = String(Number(document.body.dataset.saves || 0) + 1);
}
window.addEventListener('pagehide', () => { if (changeTimer) afterChange(); });

const plural = (n, one, many) => `${n.toLocaleString('en')} ${n === 1 ? one : many}`;

function describeBytes(note, bytes, what) {
  const { cr, raw } = unusualBytes(bytes);
  const parts = [];
  if (cr) parts.push(`${plural(cr, 'carriage return', 'carriage returns')} (shown CR)`);
  if (raw) parts.push(`${plural(raw, 'byte', 'bytes')} that ${raw === 1 ? 'is' : 'are'} not UTF-8 (shown \\xNN)`);
  note.hidden = parts.length === 0;
  if (note.hidden) return;
  note.firstChild.textContent = `The ${what} holds ${parts.join(' and ')}; they are kept byte for byte. ` +
    (what === 'program' && cr ? 'varlokc reads a carriage return as an ordinary byte, not as a line break. ' : '');
  const remove = note.querySelector('button');
  if (remove) remove.hidden = cr === 0;
}

const editor = createEditor($('editor'), {
  label: 'Program source',
  onRun: () => compileAndRun(),
  onChange: () => {
    state.compiled = null;
    closeObject();
    const chosen = examples.find((e) => e.name === $('examples').value);
    if (chosen && chosen.source !== editor.text()) $('examples').value = '';
    leaveSharedLink();
    changedSoon();
  },
});
const stdin = createEditor($('stdin'), {
  label: 'Standard input',
  program: false,
  onRun: () => compileAndRun(),
  onChange: () => { leaveSharedLink(); changedSoon(); },
});

// Once the program or its input is edited, the address no longer names what
// the page shows: the fragment of a share link is dropped, so that a reload
// opens the edited program (kept in local storage).
// The note under the editors about the link goes with it.
let restoring = false;
function leaveSharedLink() {
  if (restoring) return;
  $('share-status').textContent = '';
  $('share-status').className = 'note';
  if (!location.hash.startsWith('#p=')) return;
  history.replaceState(null, '', location.pathname + location.search);
}

// Takes the carriage returns out of the program (a file saved with CR LF
// line ends), when asked to.
$('remove-cr').addEventListener('click', () => {
  const text = editor.text();
  const changes = [];
  for (let i = text.indexOf('\r'); i >= 0; i = text.indexOf('\r', i + 1)) changes.push({ from: i, to: i + 1 });
  editor.view.dispatch({ changes });
});

const sourceView = createSourceView(editor, { treesBox: $('trees'), errorBox: $('run-error') });
window.playgroundSource = sourceView;

function selectTab(name) {
  for (const tab of document.querySelectorAll('[role=tab]')) {
    const on = tab.id === `tab-${name}`;
    tab.setAttribute('aria-selected', on ? 'true' : 'false');
    tab.tabIndex = on ? 0 : -1;
    $(tab.getAttribute('aria-controls')).hidden = !on;
  }
}
const tabs = [...document.querySelectorAll('[role=tab]')];
tabs.forEach((tab, i) => {
  tab.addEventListener('click', () => selectTab(tab.id.slice(4)));
  tab.addEventListener('keydown', (ev) => {
    const step = ev.key === 'ArrowRight' ? 1 : ev.key === 'ArrowLeft' ? -1 : 0;
    if (!step) return;
    const next = tabs[(i + step + tabs.length) % tabs.length];
    selectTab(next.id.slice(4));
    next.focus();
  });
});

function sourceBytes() { return editor.bytes(); }
function inputBytes() { return stdin.bytes(); }

function joinBytes(chunks, length) {
  const all = new Uint8Array(length);
  let at = 0;
  for (const c of chunks) { all.set(c, at); at += c.length; }
  return all;
}

function formatMs(ms) { return ms < 10 ? `${ms.toFixed(2)} ms` : `${ms.toFixed(0)} ms`; }

async function compile() {
  $('compile-status').textContent = 'Compiling…';
  const reply = await compileSource(sourceBytes());
  state.compiled = reply;
  closeObject();
  sourceView.compiled(reply);
  const listing = decodeOutput(reply.listing);
  $('listing').textContent = listing;
  editor.markErrorLine(reply.status === 0 ? 0 : reply.errorLine);
  if (reply.status === 0) {
    state.object = reply.object;
    state.objectName = 'a.obj';
    state.trees = reply.trees;
    $('compile-status').textContent = `Compiled in ${formatMs(reply.ms)}: exit status 0, a.obj has ${reply.object.length} bytes.`;
    $('compile-status').className = 'status ok';
  } else {
    state.object = null;
    state.trees = reply.trees;
    const lines = listing.trimEnd().split('\n');
    $('compile-status').textContent = `Compile failed (exit status ${reply.status}): ${lines[lines.length - 1]}`;
    $('compile-status').className = 'status failed';
    clearRun('Not run: the program does not compile (see the Listing).');
  }
  $('download').disabled = !state.object;
  // The trees on screen are drawn now, the others soon after: the compile
  // counts as shown once they all are.
  sourceView.drawTrees(reply.trees, {
    onDrawn: () => { document.body.dataset.compiles = String(Number(document.body.dataset.compiles || 0) + 1); },
  });
  $('trees-note').textContent = 'Each function\'s code tree as the compiler built it, as the listing prints it.';
  document.body.dataset.compiled = String(reply.status);
  return reply;
}

// Shows the output chunks that arrived since the last call, up to
// SHOWN_OUTPUT bytes; the rest is counted, not shown.
function showNewOutput() {
  const view = state.view;
  while (view.next < state.output.length) {
    const chunk = state.output[view.next++];
    if (view.shown >= SHOWN_OUTPUT) continue;
    const part = chunk.subarray(0, SHOWN_OUTPUT - view.shown);
    view.shown += part.length;
    view.text.appendData(view.decode(part));
  }
  view.more.textContent = state.outputLength > view.shown
    ? `\n… ${state.outputLength.toLocaleString('en')} bytes of output in all` : '';
}

function resetOutputView() {
  $('output').textContent = '';
  const text = document.createTextNode('');
  const more = document.createElement('span');
  more.className = 'note';
  $('output').append(text, more);
  state.view = { next: 0, shown: 0, text, more, decode: outputDecoder() };
}

// The Output tab with nothing of an earlier run on it.
function clearRun(why) {
  state.output = [];
  state.outputLength = 0;
  state.lastRun = null;
  resetOutputView();
  $('run-error').hidden = true;
  $('run-error').textContent = '';
  $('run-status').textContent = why;
  $('run-status').className = 'status failed';
}

// Shows `bytes` as the whole output.
function showOutput(bytes) {
  resetOutputView();
  state.output = [bytes];
  state.outputLength = bytes.length;
  showNewOutput();
  // An incomplete sequence at the very end is shown too.
  if (state.view.shown === bytes.length) state.view.text.appendData(state.view.decode(new Uint8Array(0), true));
}

// The error line that the core printed last, split from the output. A
// failed run ends with "error: ..." (and, for two messages, an empty line).
function splitError(bytes, status) {
  if (status === 0) return { output: bytes, error: '' };
  const text = new TextDecoder('latin1').decode(bytes);
  const at = text.lastIndexOf('error: ');
  if (at < 0) return { output: bytes, error: '' };
  return { output: bytes.subarray(0, at), error: text.slice(at).trimEnd() };
}

function finishedRun() {
  document.body.dataset.runs = String(Number(document.body.dataset.runs || 0) + 1);
}

async function run() {
  if (!state.object) return;
  const ran = state.opened ? `${state.objectName} (the opened object file)` : 'a.obj (compiled from the program)';
  state.output = [];
  state.outputLength = 0;
  state.running = true;
  state.lastRun = null;
  document.body.dataset.running = 'true';
  resetOutputView();
  sourceView.runStarted();
  $('run-error').hidden = true;
  $('run-status').textContent = 'Running…';
  $('run-status').className = 'status';
  $('stop').disabled = false;
  selectTab('output');
  let timer = null;
  const onOutput = (bytes) => {
    state.output.push(bytes);
    state.outputLength += bytes.length;
    if (!timer) timer = setTimeout(() => { timer = null; showNewOutput(); }, 50);
  };
  let reply;
  try {
    reply = await runObject(state.object, inputBytes(), onOutput);
  } catch (error) {
    // The core broke off (the browser itself failed it): its worker has
    // been replaced, and the next Run starts afresh.
    reply = { type: 'failed', message: error && error.message ? error.message : String(error) };
  }
  clearTimeout(timer);
  state.running = false;
  $('stop').disabled = true;
  document.body.dataset.running = 'false';
  const all = joinBytes(state.output, state.outputLength);
  if (reply.type === 'stopped') {
    state.lastRun = { stopped: true, output: all };
    showOutput(all);
    $('run-status').textContent = 'Stopped.';
    $('run-status').className = 'status stopped';
    finishedRun();
    return state.lastRun;
  }
  if (reply.type === 'failed') {
    state.lastRun = { failed: true, output: all, error: reply.message };
    showOutput(all);
    $('run-error').textContent = `The browser could not finish this run: ${reply.message}`;
    $('run-error').hidden = false;
    $('run-status').textContent = `Failed in the browser · ran ${ran}`;
    $('run-status').className = 'status failed';
    finishedRun();
    return state.lastRun;
  }
  const { output, error } = splitError(all, reply.status);
  if (error && !state.opened) sourceView.runFailed(state.object, inputBytes());
  state.lastRun = { status: reply.status, steps: reply.steps, ms: reply.ms, output: all, error };
  showOutput(output);
  if (error) {
    $('run-error').textContent = error;
    $('run-error').hidden = false;
  }
  $('run-status').textContent =
    `Exit status ${reply.status} · ${reply.steps.toLocaleString('en')} steps · ${formatMs(reply.ms)} · ran ${ran}`;
  $('run-status').className = reply.status === 0 ? 'status ok' : 'status failed';
  finishedRun();
  return state.lastRun;
}

// Runs what the page shows: an opened object file while its banner is up,
// else the program in the editor, compiled first.
async function compileAndRun() {
  if (state.running) return null;
  if (state.opened && state.object) return run();
  const reply = await compile();
  if (reply.status !== 0) {
    selectTab('listing');
    return null;
  }
  return run();
}

$('compile').addEventListener('click', async () => { await compile(); selectTab('listing'); });
$('run').addEventListener('click', () => compileAndRun());
$('stop').addEventListener('click', () => stopRun());

$('download').addEventListener('click', () => {
  if (!state.object) return;
  const url = URL.createObjectURL(new Blob([state.object], { type: 'text/plain' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = state.objectName;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
});

$('open').addEventListener('change', async () => {
  const file = $('open').files[0];
  if (!file) return;
  state.object = new Uint8Array(await file.arrayBuffer());
  state.objectName = file.name;
  state.trees = null;
  state.compiled = null;
  state.opened = true;
  sourceView.forget();
  $('object-name').textContent = `${file.name} (${plural(state.object.length, 'byte', 'bytes')})`;
  $('object-banner').hidden = false;
  $('download').disabled = false;
  $('compile-status').textContent = `Opened ${file.name} (${state.object.length} bytes).`;
  $('listing').textContent = '';
  const loaded = await objectTrees(state.object, '');
  state.trees = loaded.trees;
  if (loaded.status === 0) {
    drawAllTrees($('trees'), loaded.trees);
    $('trees-note').textContent = `The trees of ${file.name} as the simulator loads them: from its entry and every function a call reaches.`;
  } else {
    $('trees').textContent = loaded.message;
  }
  $('open').value = '';
  await run();
});

// Back from an opened object file to the program in the editor.
function closeObject() {
  if (!state.opened) return;
  state.opened = false;
  state.object = null;
  state.trees = null;
  $('object-banner').hidden = true;
  $('download').disabled = true;
}
$('close-object').addEventListener('click', () => { closeObject(); editor.focus(); });

// The program or its input from a file, byte for byte.
for (const [id, target] of [['open-source', () => editor], ['open-input', () => stdin]]) {
  $(id).addEventListener('change', async () => {
    const file = $(id).files[0];
    if (!file) return;
    target().setBytes(new Uint8Array(await file.arrayBuffer()));
    $(id).value = '';
    afterChange();
    document.body.dataset.opens = String(Number(document.body.dataset.opens || 0) + 1);
  });
}

$('share').addEventListener('click', async () => {
  const hash = await encodeShare(sourceBytes(), inputBytes());
  history.replaceState(null, '', hash);
  const link = location.href;
  try {
    await navigator.clipboard.writeText(link);
    $('share-status').textContent = 'The link to this program is in the address bar and on the clipboard.';
  } catch {
    $('share-status').textContent = 'The link to this program is in the address bar.';
  }
});

$('examples').addEventListener('change', () => {
  const ex = examples.find((e) => e.name === $('examples').value);
  if (!ex) return;
  editor.setText(ex.source);
  $('examples').value = ex.name;
  stdin.setText(ex.stdin);
  state.compiled = null;
});

// Shows a program and its input, and picks the example it is, if any.
function showProgram(source, input) {
  restoring = true;
  editor.setBytes(source);
  stdin.setBytes(input);
  restoring = false;
  const text = editor.text();
  const example = examples.find((e) => e.source === text);
  $('examples').value = example ? example.name : '';
  afterChange();
}

// Opens the program of a share link in the address; a damaged one is said
// to be so, and the page keeps what it shows.
async function restoreShared() {
  let shared;
  try {
    shared = await decodeShare(location.hash);
  } catch (error) {
    $('share-status').textContent = `The share link in the address is damaged (${error.message}): ` +
      'it opened no program, and the page shows the one it had before.';
    $('share-status').className = 'note failed';
    return false;
  }
  if (!shared) return false;
  showProgram(shared.source, shared.input);
  $('share-status').textContent = '';
  $('share-status').className = 'note';
  return true;
}

const stepper = createStepper($('stepper'), {
  getObject: () => state.object,
  getTrees: () => state.trees,
  getInput: () => inputBytes(),
  compile: async () => { const r = await compile(); return r.status === 0; },
  isCompiled: () => state.compiled && state.compiled.status === 0,
  isOpened: () => state.opened,
  getSource: () => (state.opened ? null : state.compiled?.source || null),
  editorView: editor.view,
  editorText: () => editor.text(),
});
$('step').addEventListener('click', async () => {
  selectTab('stepper');
  await stepper.start();
  // The step view's keys work at once: the focus moves into it.
  stepper.focus();
});
enableTapBreakpoints($('stepper'), $('tap-breakpoints'));

async function boot() {
  const list = await fetch('examples.json').then((r) => r.json());
  examples = list;
  for (const ex of list) {
    const option = document.createElement('option');
    option.value = ex.name;
    option.textContent = ex.name;
    $('examples').appendChild(option);
  }
  // A share link wins; else the program as it was left; else hello.
  if (!(await restoreShared())) {
    const kept = savedProgram();
    const hello = list.find((e) => e.name === 'hello') || list[0];
    if (kept) showProgram(kept.source, kept.input);
    else if (hello) showProgram(new TextEncoder().encode(hello.source), new TextEncoder().encode(hello.stdin));
  }
  window.addEventListener('hashchange', restoreShared);
  await warm;
  document.body.dataset.readyAt = performance.now().toFixed(1);
  document.body.dataset.ready = 'true';
}

// What the browser tests drive.
window.playgroundApi = {
  editor,
  input: stdin,
  compile,
  run,
  compileAndRun,
  stop: stopRun,
  selectTab,
  stepper,
};

boot();
