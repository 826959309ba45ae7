// The worker that holds one instance of the WebAssembly core and runs the
// compiler or the simulator on request, so that a long run never blocks the
// page. The page ends a run early by terminating the worker and starting a
// new one.
//
// Requests (postMessage):
//   {type: 'init', module, warm}                   a compiled WebAssembly.Module;
//                                                  warm: warm the evaluator up while idle
//   {type: 'compile', id, source}                  source: Uint8Array
//   {type: 'run', id, object, input}               Uint8Array each
//   {type: 'objectTrees', id, object, names}       names: "pair name" lines
//   {type: 'stepOpen', id, object, input}         start stepping through a run
//   {type: 'stepMove', id, move, a, b, c, pattern} one move (web/src/stepper.h);
//   {type: 'stepFollow', id, follow, word, event, stores} a value followed to
//     where it came from (host/value_origin.h), answered as a move;
//                                                  pattern: {calls, nodes, words}
//   {type: 'stepRecord', id}                       record the run on for a while
//   {type: 'stepCounts', id}                       evaluations per node (heat map)
//   {type: 'step', id, object, input}              the end of a run, with every
//                                                  evaluation in progress there
//   {type: 'stepPicture', id, roots}               Memory at the current stop;
//                                                  roots: "pair name" lines
//   {type: 'stepTree', id, pair}                   the tree at a pair, as Memory
//                                                  holds it at the current stop
// Replies:
//   {type: 'ready'}
//   {type: 'warmed', runs, ms, times}              the warm-up ended (ms: its time in all)
//   {type: 'compiled', id, status, listing, object, trees, source, errorLine, ms}
//                                                  source: web/README.md
//   {type: 'output', id, bytes}                    output as the core writes it
//   {type: 'finished', id, status, steps, ms}
//   {type: 'objectTrees', id, status, message, trees}
//   {type: 'stepped', id, point, ms, globals, memory}  point: web/src/stepper.h;
//                                                  memory: the recording's size
//   {type: 'recorded', id, done, memory}
//   {type: 'stepCounts', id, counts, ms}
//   {type: 'stepPicture', id, at, layout, words, changed, codeChanged, trees}
//                                                  see takePicture below
//   {type: 'stepTree', id, at, trees}
//   {type: 'failed', id, message}                  the core itself broke

/* global importScripts, createVarlok */

import { call, result as moduleResult, resultView } from '../../host/js/module.js';

// The core's result slots (web/src/playground.cpp, web/src/stepper.h).
const RESULT = { listing: 0, object: 1, trees: 2, runTrees: 3, step: 4, source: 5, picture: 6 };
const CHUNK = 1 << 16;

let core = null;
let wasmModule = null;  // what a fresh core is started from
let currentId = 0;
let chunk = new Uint8Array(CHUNK);
let chunkLength = 0;

function flushOutput() {
  if (chunkLength === 0) return;
  self.postMessage({ type: 'output', id: currentId, bytes: chunk.slice(0, chunkLength) });
  chunkLength = 0;
}

function writeByte(byte) {
  chunk[chunkLength++] = byte & 0xff;
  if (chunkLength === CHUNK) flushOutput();
}

function result(which) {
  return moduleResult(core, which);
}

function compile(request) {
  const started = performance.now();
  const status = call(core, '_pg_compile', request.source);
  const ms = performance.now() - started;
  const trees = result(RESULT.trees);
  const sourceMap = result(RESULT.source);
  self.postMessage({
    type: 'compiled',
    id: request.id,
    status,
    listing: result(RESULT.listing),
    object: result(RESULT.object),
    trees: trees.length ? JSON.parse(new TextDecoder('latin1').decode(trees)) : null,
    source: sourceMap.length ? JSON.parse(new TextDecoder('latin1').decode(sourceMap)) : null,
    errorLine: status === 0 ? 0 : core._pg_error_line(),
    ms,
  });
}

// The trees of an object file as loaded into Memory.
function objectTrees(request) {
  const status = call(core, '_pg_object_trees', request.object, request.names);
  const trees = result(RESULT.runTrees);
  self.postMessage({
    type: 'objectTrees',
    id: request.id,
    status,
    message: new TextDecoder('latin1').decode(result(RESULT.listing)),
    trees: status === 0 ? JSON.parse(new TextDecoder('latin1').decode(trees)) : null,
  });
}

// The step-through view: one recorded run in the core (web/src/stepper.h).
// The run is recorded from its start in slices that keep the worker free
// for the moves asked for in between.
const RECORD_SLICE_MS = 40;
let machineLent = false;  // a compile or run used the core's machine since the last move

// The core answers nothing when it holds no run to step: this worker was
// started after the one that held it was replaced.
function stepResult() {
  const answer = resultView(core, RESULT.step);
  if (answer.length === 0) {
    throw new Error('the run being stepped is gone with the worker that held it (Stop, or a run that failed); ' +
      'press Start to step through it again');
  }
  return JSON.parse(new TextDecoder('latin1').decode(answer));
}

function stepMemory() {
  core._st_memory();
  return { ...stepResult(), wasmBytes: core.HEAPU8.buffer.byteLength };
}

function stepOpen(request) {
  const started = performance.now();
  call(core, '_st_open', request.object, request.input);
  const point = stepResult();
  const ms = performance.now() - started;
  openPicture(request.object, point);
  core._st_globals();
  const globals = stepResult();
  machineLent = false;
  self.postMessage({ type: 'stepped', id: request.id, point, ms, globals, memory: stepMemory() });
}

function stepMove(request) {
  const started = performance.now();
  if (machineLent) core._st_machine_lent();
  machineLent = false;
  const p = request.pattern || { calls: false, nodes: [], words: [] };
  call(core, '_st_pattern', p.calls ? 1 : 0, new Int32Array(p.nodes || []), new Int32Array(p.words || []));
  core._st_move(request.move, request.a || 0, request.b || 0, request.c || 0);
  const point = stepResult();
  const ms = performance.now() - started;
  takePicture(point);
  self.postMessage({ type: 'stepped', id: request.id, point, ms, memory: stepMemory() });
}

function stepFollow(request) {
  const started = performance.now();
  if (machineLent) core._st_machine_lent();
  machineLent = false;
  core._st_follow(request.follow, request.word || 0, request.event || 0, request.stores || 0);
  const point = stepResult();
  const ms = performance.now() - started;
  self.postMessage({ type: 'stepped', id: request.id, point, ms, memory: stepMemory() });
}

function stepRecord(request) {
  if (machineLent) core._st_machine_lent();
  machineLent = false;
  const started = performance.now();
  let done = false;
  while (!done && performance.now() - started < RECORD_SLICE_MS) done = core._st_record(1 << 18) === 1;
  self.postMessage({ type: 'recorded', id: request.id, done, memory: stepMemory() });
}

// The picture of the machine (js/machine_picture.js). Right after every move
// Memory in the core is the machine at the stop reached, so a copy of it is
// taken then: the picture and the trees at a stop are read from that copy,
// whatever the core does meanwhile (recording on, a compile). `loaded` is
// Memory at the first stop, as the loader left it, which a stop's code is
// compared with; `previous` the copy at the stop before, which tells the
// words changed since.
let picture = null;  // {layout, loaded, previous, current, at}

function pictureResult() {
  return JSON.parse(new TextDecoder('latin1').decode(resultView(core, RESULT.picture)));
}

function memoryCopy(words) {
  return new Int32Array(core.HEAPU8.buffer, core._pic_memory_words(), words).slice();
}

function openPicture(objectBytes, point) {
  call(core, '_pic_layout', objectBytes);
  const layout = pictureResult();
  const loaded = memoryCopy(layout.words);
  picture = { layout, loaded, previous: loaded, current: loaded, at: stopOf(point) };
}

const stopOf = (point) => ({ event: point.event, stores: point.stores, kind: point.pointKind, step: point.step });

function takePicture(point) {
  if (!picture) return;
  picture.previous = picture.current;
  picture.current = memoryCopy(picture.layout.words);
  picture.at = stopOf(point);
}

// The indexes from `from` to `end` where two copies of Memory differ.
function differences(a, b, from = 0, end = a.length) {
  const found = [];
  for (let i = from; i < end; i++) if (a[i] !== b[i]) found.push(i);
  return Int32Array.from(found);
}

// The trees rooted at `roots` ("pair name" lines) in the current copy.
function treesOfCopy(roots) {
  // Names are bytes, one character each (web/README.md).
  const bytes = Uint8Array.from(roots, (c) => c.charCodeAt(0) & 0xff);
  call(core, '_pic_trees', picture.current, bytes);
  return pictureResult();
}

// Memory at the current stop: a copy of all of it, the words that differ
// from the stop before (changed) and, in the code's pairs, from the loaded
// program (codeChanged); once the code differs, the trees of `roots` as
// Memory holds them (else null: the loaded trees are the trees). With no
// run to step (this worker replaced the one that held it) the reply has no
// stop (at: null); the worker itself is fine.
function stepPicture(request) {
  if (!picture) {
    self.postMessage({ type: 'stepPicture', id: request.id, at: null });
    return;
  }
  const { layout, loaded, previous, current, at } = picture;
  const codeChanged = differences(current, loaded, layout.code[0], layout.code[1]);
  const changed = differences(current, previous);
  const trees = codeChanged.length && request.roots ? treesOfCopy(request.roots) : null;
  const words = current.slice();
  self.postMessage({ type: 'stepPicture', id: request.id, at, layout, words, changed, codeChanged, trees },
    [words.buffer]);
}

function stepTree(request) {
  if (!picture) {
    self.postMessage({ type: 'stepTree', id: request.id, at: null });
    return;
  }
  const pair = Math.floor(Number(request.pair));
  self.postMessage({ type: 'stepTree', id: request.id, at: picture.at, trees: treesOfCopy(`${pair} pair ${pair}`) });
}

// Where a run ends: its last point with all the evaluations in progress
// (what a failed run's location is read from).
function stepToEnd(request) {
  const started = performance.now();
  call(core, '_st_open', request.object, request.input);
  picture = null;
  core._st_move(4, 0, 0, 0);
  core._st_describe_all();
  const point = stepResult();
  self.postMessage({ type: 'stepped', id: request.id, point, ms: performance.now() - started });
}

function stepCounts(request) {
  if (machineLent) core._st_machine_lent();
  machineLent = false;
  const started = performance.now();
  core._st_counts();
  const counts = stepResult();
  self.postMessage({ type: 'stepCounts', id: request.id, counts, ms: performance.now() - started });
}

// A run whose rest would nest on the browser's stack (a program that writes
// into its own code) is started again on the explicit walk; the bytes it had
// written by then are written again and not sent twice.
const RUN_AGAIN_ON_WALK = -2;
let skipOutput = 0;
let written = 0;

function writeOutputByte(byte) {
  if (warming) return;
  written += 1;
  if (skipOutput > 0) skipOutput -= 1;
  else writeByte(byte);
}

// Runs the core's run function `name` on a request's object and input.
function runOn(name, request) {
  return call(core, name, request.object, request.input);
}

async function run(request) {
  currentId = request.id;
  chunkLength = 0;
  skipOutput = 0;
  written = 0;
  const started = performance.now();
  let status;
  try {
    status = runOn('_pg_run', request);
  } catch (error) {
    // The browser's own stack ran out inside the core: the fast evaluator
    // handed code it does not take on (a call to a pair that is no function
    // header, as only an object file made by hand holds) to the reference
    // walk, which nested on it. That core is left in the middle of a call;
    // a fresh one runs the program on the explicit walk.
    if (!(error instanceof RangeError)) throw error;
    core = await start(wasmModule);
    status = RUN_AGAIN_ON_WALK;
  }
  if (status === RUN_AGAIN_ON_WALK) {
    skipOutput = written;
    status = runOn('_pg_run_walk', request);
  }
  const ms = performance.now() - started;
  flushOutput();
  self.postMessage({ type: 'finished', id: request.id, status, steps: core._pg_steps(), ms });
}

// The warm-up. The browser's engine compiles a WebAssembly function with its
// optimising compiler only once it has run a while, and a call that began
// in the baseline code stays there: the evaluator's loop is one function
// entered once per run, so a first Run after loading would run in the
// baseline code from start to end. While no request waits, a run worker
// runs a small program again and again, each run a short slice between
// requests (a request waits at most for the slice in progress), until its
// time per run has fallen well below every earlier run's: the optimised
// code is in. What the program writes is dropped, and the core's machine is
// marked lent, as after any compile or run.
const WARM_SOURCE = '(def fib (n) () (if (< n 2) n (+ (fib (- n 1)) (fib (- n 2)))))\n' +
  '(def main () (i s) (do (set i 0) (set s 0)\n' +
  '  (while (< i 300) (do (set s (& (+ s (* i 7)) 65535)) (sys 2 (+ 32 (& s 63))) (set i (+ i 1))))\n' +
  '  (fib 22)))\n';
const WARM_MAX_MS = 2000;  // the most the warm-up runs in all, optimised or not
const WARM_SPAN = 8;       // the last runs, whose median is compared
const WARM_FALL = 0.75;    // against the fastest run before them
let warm = null;           // {object, times, ms, done, timer}
let warming = false;       // a warm-up run holds the core
let queued = 0;            // requests received and not yet answered

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[sorted.length >> 1];
}

// The optimised code is in when the runs of late are faster than every run
// before them by a margin. The fastest earlier run is the baseline (a run
// slowed by something else on the machine does not lower it), and the very
// first run is left out: it also pays for what is done once (the core's
// memory growing, functions compiled on their first call).
function warmDone() {
  const t = warm.times;
  if (warm.ms >= WARM_MAX_MS) return true;
  if (t.length < 1 + 3 * WARM_SPAN) return false;
  return median(t.slice(-WARM_SPAN)) <= WARM_FALL * Math.min(...t.slice(1, -WARM_SPAN));
}

function warmSlice() {
  warm.timer = 0;
  if (warm.done || queued > 0) return;
  machineLent = true;
  if (!warm.object) {
    const source = new TextEncoder().encode(WARM_SOURCE);
    const status = call(core, '_pg_compile', source);
    warm.object = result(RESULT.object);
    if (status !== 0) warm.done = true;
  } else {
    const started = performance.now();
    warming = true;
    let status;
    try {
      status = runOn('_pg_run', { object: warm.object, input: new Uint8Array(0) });
    } catch {
      status = -1;
    } finally {
      warming = false;
    }
    const ms = performance.now() - started;
    warm.times.push(ms);
    warm.ms += ms;
    // A run the fast evaluator did not finish leaves the core in doubt:
    // the warm-up ends, and the next request gets a fresh core.
    if (status !== 0) {
      warm.done = true;
      handled = handled.then(async () => { core = await start(wasmModule); });
    }
  }
  if (!warm.done && warmDone()) warm.done = true;
  if (warm.done) {
    self.postMessage({ type: 'warmed', runs: warm.times.length, ms: warm.ms, times: warm.times });
  } else {
    warmLater();
  }
}

function warmLater() {
  if (warm && !warm.done && !warm.timer && queued === 0) warm.timer = setTimeout(warmSlice, 0);
}

function start(module) {
  // The page starts this script with the core's loader in front of it.
  if (typeof createVarlok === 'undefined') importScripts('varlok.js');
  return createVarlok({
    stdout: writeOutputByte,
    stderr: () => {},
    print: () => {},
    printErr: () => {},
    instantiateWasm(imports, done) {
      WebAssembly.instantiate(module, imports).then((instance) => done(instance));
      return {};
    },
  });
}

async function handle(request) {
  try {
    if (request.type === 'init') {
      wasmModule = request.module;
      core = await start(wasmModule);
      if (request.warm) warm = { object: null, times: [], ms: 0, done: false, timer: 0 };
      self.postMessage({ type: 'ready' });
    } else if (request.type === 'compile') {
      machineLent = true;
      compile(request);
    } else if (request.type === 'run') {
      machineLent = true;
      await run(request);
    } else if (request.type === 'stepOpen') {
      stepOpen(request);
    } else if (request.type === 'stepMove') {
      stepMove(request);
    } else if (request.type === 'stepFollow') {
      stepFollow(request);
    } else if (request.type === 'stepRecord') {
      stepRecord(request);
    } else if (request.type === 'stepCounts') {
      stepCounts(request);
    } else if (request.type === 'step') {
      stepToEnd(request);
    } else if (request.type === 'stepPicture') {
      stepPicture(request);
    } else if (request.type === 'stepTree') {
      stepTree(request);
    } else if (request.type === 'objectTrees') {
      machineLent = true;
      objectTrees(request);
    }
  } catch (error) {
    self.postMessage({ type: 'failed', id: request.id, message: String(error && error.message || error) });
  }
}

// One request at a time, in order: a run that has to start a fresh core is
// done before the next request is looked at. The warm-up goes on once
// every request received has been answered.
let handled = Promise.resolve();
self.onmessage = (event) => {
  queued += 1;
  handled = handled.then(() => handle(event.data)).then(() => {
    queued -= 1;
    warmLater();
  });
};
