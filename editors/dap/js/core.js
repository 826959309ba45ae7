// The core compiled to WebAssembly (src/debug_core.cpp), loaded once for
// node (host/js/node_module.js), with its functions wrapped to take and give
// bytes and JSON. The folder of varlok-debug-core.js is VARLOK_DAP_CORE_DIR,
// this script's own folder when the core lies beside it (the adapter packed
// into one script, as in the VS Code extension, and varlok-debug installed),
// or the build's core folder.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { loadNodeModule, call, result } = require('../../../host/js/node_module.js');

// The moves of the core, by the numbers of src/debug_core.h.
const MOVES = {
  start: 0, stepIn: 1, stepOver: 2, stepOut: 3, continue: 4, stepBack: 5,
  reverseContinue: 6, toRecorded: 7, previousBreakpoint: 8, toEnd: 9, describe: 10, toStep: 11,
};

// What following a value goes to, by the numbers of host/value_origin.h.
const FOLLOWS = { lastWrite: 0, nextWrite: 1, nextRead: 2, sourceWrite: 3, returned: 4 };

function coreDir() {
  if (process.env.VARLOK_DAP_CORE_DIR) return process.env.VARLOK_DAP_CORE_DIR;
  if (fs.existsSync(path.join(__dirname, 'varlok-debug-core.wasm'))) return __dirname;
  return path.join(__dirname, '..', '..', '..', 'build', 'editors', 'editors', 'dap', 'core');
}

async function loadCore() {
  return new Core(await loadNodeModule(coreDir(), 'varlok-debug-core'));
}

class Core {
  constructor(m) {
    this.m = m;
  }

  call(name, ...args) {
    return call(this.m, name, ...args);
  }

  result() {
    const bytes = result(this.m);
    return Buffer.from(bytes.buffer, bytes.byteOffset, bytes.length);
  }

  json() {
    const text = this.result().toString('latin1');
    return text ? JSON.parse(text) : null;
  }

  // { status, listing (Buffer), source (the source map, or null) }.
  compile(source) {
    const status = this.call('_dbg_compile', source);
    const all = this.result();
    const cut = all.indexOf(10);
    const listingLength = Number(all.subarray(0, cut).toString());
    const listing = all.subarray(cut + 1, cut + 1 + listingLength);
    const rest = all.subarray(cut + 1 + listingLength).toString('latin1');
    return { status, listing, source: rest ? JSON.parse(rest) : null };
  }

  object(bytes) {
    return this.call('_dbg_object', bytes);
  }

  // Runs the program as varlok does: { status, output (Buffer) }; then the
  // step engine stands at its first evaluation.
  launch(input) {
    const status = this.call('_dbg_launch', input);
    return { status, output: this.result() };
  }

  record(events) {
    return this.call('_dbg_record', events) === 1;
  }

  lines() {
    this.call('_dbg_lines');
    return this.result().toString().trim().split(' ')
      .filter((s) => s).map(Number);
  }

  breakpoints(lines, functions, words) {
    this.call('_dbg_breakpoints', Int32Array.from(lines), Int32Array.from(functions), Int32Array.from(words));
  }

  move(name, step = 0) {
    this.call('_dbg_move', MOVES[name], step);
    return this.json();
  }

  // A forward move within the part of the run recorded so far; matched is
  // false, the point unmoved, when its target lies beyond it.
  moveRecorded(name) {
    this.call('_dbg_move_recorded', MOVES[name]);
    return this.json();
  }

  // A value followed to where it came from (FOLLOWS): from the Memory word
  // `word`, a source's write from the read at (event, stores).
  follow(name, word = 0, event = 0, stores = 0) {
    this.m._dbg_follow(FOLLOWS[name], word, event, stores);
    return this.json();
  }

  frame(index) {
    this.call('_dbg_frame', index);
    return this.json();
  }

  words(from, count) {
    this.call('_dbg_words', from, count);
    return this.json();
  }
}

module.exports = { loadCore, FOLLOWS };
