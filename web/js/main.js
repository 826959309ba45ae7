// The playground page: editor, examples, compile (listing and trees), run
// (output, status, error line, steps, time, Stop), object files, share links
// and the step-through view.
import { createEditor } from './editor.js';
import { drawAllTrees } from './trees.js';
import { compileSource, runObject, stopRun, warmUp, objectTrees } from './engine.js';
import { encodeShare, decodeShare } from './share.js';
import { createStepper } from './stepper.js';
import { createSourceView } from './source_view.js';

const $ = (id) => document.getElementById(id);
const encoder = new TextEncoder();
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

const editor = createEditor($('editor'), {
  label: 'Program source',
  onRun: () => compileAndRun(),
  onChange: () => {
    state.compiled = null;
    state.opened = false;
    const chosen = examples.find((e) => e.name === $('examples').value);
    if (chosen && chosen.source !== editor.text()) $('examples').value = '';
  },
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

function sourceBytes() { return encoder.encode(editor.text()); }
function inputBytes() { return encoder.encode($('stdin').value); }

function decode(bytes) { return new TextDecoder('utf-8').decode(bytes); }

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
  state.opened = false;
  sourceView.compiled(reply);
  const listing = decode(reply.listing);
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
  }
  $('download').disabled = !state.object;
  sourceView.drawTrees(reply.trees);
  $('trees-note').textContent = 'Each function\'s code tree as the compiler built it, as the listing prints it.';
  document.body.dataset.compiled = String(reply.status);
  document.body.dataset.compiles = String(Number(document.body.dataset.compiles || 0) + 1);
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
    view.text.appendData(view.decoder.decode(part, { stream: true }));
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
  state.view = { next: 0, shown: 0, text, more, decoder: new TextDecoder('utf-8') };
}

// Shows `bytes` as the whole output.
function showOutput(bytes) {
  resetOutputView();
  state.output = [bytes];
  state.outputLength = bytes.length;
  showNewOutput();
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
  const reply = await runObject(state.object, inputBytes(), onOutput);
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
  const { output, error } = splitError(all, reply.status);
  if (error && !state.opened) sourceView.runFailed(state.object, inputBytes());
  state.lastRun = { status: reply.status, steps: reply.steps, ms: reply.ms, output: all, error };
  showOutput(output);
  if (error) {
    $('run-error').textContent = error;
    $('run-error').hidden = false;
  }
  $('run-status').textContent =
    `Exit status ${reply.status} · ${reply.steps.toLocaleString('en')} steps · ${formatMs(reply.ms)}`;
  $('run-status').className = reply.status === 0 ? 'status ok' : 'status failed';
  finishedRun();
  return state.lastRun;
}

async function compileAndRun() {
  if (state.running) return null;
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
  $('stdin').value = ex.stdin;
  state.compiled = null;
});

async function restoreShared() {
  const shared = await decodeShare(location.hash).catch(() => null);
  if (!shared) return false;
  editor.setText(decode(shared.source));
  $('stdin').value = decode(shared.input);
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
});

async function boot() {
  const list = await fetch('examples.json').then((r) => r.json());
  examples = list;
  for (const ex of list) {
    const option = document.createElement('option');
    option.value = ex.name;
    option.textContent = ex.name;
    $('examples').appendChild(option);
  }
  if (!(await restoreShared())) {
    const hello = list.find((e) => e.name === 'hello') || list[0];
    if (hello) {
      editor.setText(hello.source);
      $('stdin').value = hello.stdin;
      $('examples').value = hello.name;
    }
  }
  window.addEventListener('hashchange', restoreShared);
  await warmUp();
  document.body.dataset.readyAt = performance.now().toFixed(1);
  document.body.dataset.ready = 'true';
}

// What the browser tests drive.
window.playgroundApi = {
  editor,
  compile,
  run,
  compileAndRun,
  stop: stopRun,
  selectTab,
  stepper,
};

boot();
