// The worker that holds one instance of the WebAssembly core and runs the
// compiler or the simulator on request, so that a long run never blocks the
// page. The page ends a run early by terminating the worker and starting a
// new one.
//
// Requests (postMessage):
//   {type: 'init', module}                         a compiled WebAssembly.Module
//   {type: 'compile', id, source}                  source: Uint8Array
//   {type: 'run', id, object, input}               Uint8Array each
//   {type: 'objectTrees', id, object, names}       names: "pair name" lines
//   {type: 'step', id, object, input, mode, target, after, breakpoints}
// Replies:
//   {type: 'ready'}
//   {type: 'compiled', id, status, listing, object, trees, source, errorLine, ms}
//                                                  source: web/README.md
//   {type: 'output', id, bytes}                    output as the core writes it
//   {type: 'finished', id, status, steps, ms}
//   {type: 'objectTrees', id, status, message, trees}
//   {type: 'stepped', id, point, ms}               point: web/src/stepper.h
//   {type: 'failed', id, message}                  the core itself broke

/* global importScripts, createVarlok */

const RESULT = { listing: 0, object: 1, trees: 2, runTrees: 3, step: 4, source: 5 };
const CHUNK = 1 << 16;

let core = null;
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

// Copies bytes into the core's memory; the caller frees the pointer.
function toCore(bytes) {
  const pointer = core._malloc(Math.max(1, bytes.length));
  core.HEAPU8.set(bytes, pointer);
  return pointer;
}

function result(which) {
  const pointer = core._pg_result(which);
  const length = core._pg_result_length(which);
  return core.HEAPU8.slice(pointer, pointer + length);
}

function compile(request) {
  const started = performance.now();
  const source = toCore(request.source);
  const status = core._pg_compile(source, request.source.length);
  core._free(source);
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
  const object = toCore(request.object);
  const names = toCore(request.names);
  const status = core._pg_object_trees(object, request.object.length, names, request.names.length);
  core._free(object);
  core._free(names);
  const trees = result(RESULT.runTrees);
  self.postMessage({
    type: 'objectTrees',
    id: request.id,
    status,
    message: new TextDecoder('latin1').decode(result(RESULT.listing)),
    trees: status === 0 ? JSON.parse(new TextDecoder('latin1').decode(trees)) : null,
  });
}

// One stop of the step-through view: a replay on the reference walk.
function step(request) {
  const object = toCore(request.object);
  const input = toCore(request.input);
  const keys = new Int32Array(request.breakpoints);
  const keysPointer = core._malloc(Math.max(4, keys.length * 4));
  core.HEAPU8.set(new Uint8Array(keys.buffer), keysPointer);
  const started = performance.now();
  core._pg_step(object, request.object.length, input, request.input.length, request.mode,
    request.target, request.after, keysPointer, keys.length);
  const ms = performance.now() - started;
  core._free(object);
  core._free(input);
  core._free(keysPointer);
  const point = JSON.parse(new TextDecoder('latin1').decode(result(RESULT.step)));
  self.postMessage({ type: 'stepped', id: request.id, point, ms });
}

function run(request) {
  currentId = request.id;
  chunkLength = 0;
  const object = toCore(request.object);
  const input = toCore(request.input);
  const started = performance.now();
  const status = core._pg_run(object, request.object.length, input, request.input.length);
  const ms = performance.now() - started;
  core._free(object);
  core._free(input);
  flushOutput();
  self.postMessage({ type: 'finished', id: request.id, status, steps: core._pg_steps(), ms });
}

function start(module) {
  // The page starts this script with the core's loader in front of it.
  if (typeof createVarlok === 'undefined') importScripts('varlok.js');
  return createVarlok({
    stdout: writeByte,
    stderr: () => {},
    print: () => {},
    printErr: () => {},
    instantiateWasm(imports, done) {
      WebAssembly.instantiate(module, imports).then((instance) => done(instance));
      return {};
    },
  });
}

self.onmessage = async (event) => {
  const request = event.data;
  try {
    if (request.type === 'init') {
      core = await start(request.module);
      self.postMessage({ type: 'ready' });
    } else if (request.type === 'compile') {
      compile(request);
    } else if (request.type === 'run') {
      run(request);
    } else if (request.type === 'step') {
      step(request);
    } else if (request.type === 'objectTrees') {
      objectTrees(request);
    }
  } catch (error) {
    self.postMessage({ type: 'failed', id: request.id, message: String(error && error.message || error) });
  }
};
