// What the scripts of every WebAssembly module (the page's worker, the
// language server, the debug adapter) do with the module they created: call
// its functions with bytes and numbers, and read the answers it leaves in
// its result buffers (host/module_results.h). Any environment; node's loader
// is node_module.js.
'use strict';

// Copies `values` into the module's memory: an Int32Array as its ints, a
// Uint8Array (or a Buffer) as bytes. The caller frees the pointer.
function toModule(m, values) {
  const ints = values instanceof Int32Array;
  const bytes = ints ? new Uint8Array(values.buffer, values.byteOffset, values.byteLength) : values;
  const pointer = m._malloc(Math.max(ints ? 4 : 1, bytes.length));
  m.HEAPU8.set(bytes, pointer);
  return pointer;
}

// Calls the module's function `name` (as exported: '_pg_compile'). An
// argument that is a typed array (bytes, or an Int32Array) is handed over as
// two, a copy of it in the module's memory and its length (in bytes or in
// ints), freed after the call; any other (a number) as it is. Returns what
// the function returns.
function call(m, name, ...args) {
  const pointers = [];
  const flat = [];
  for (const a of args) {
    if (ArrayBuffer.isView(a)) {
      const pointer = toModule(m, a);
      pointers.push(pointer);
      flat.push(pointer, a.length);
    } else {
      flat.push(a);
    }
  }
  const value = m[name](...flat);
  for (const pointer of pointers) m._free(pointer);
  return value;
}

// The answer of result slot `slot` in the module's memory, as it lies
// there: valid until the module is called again.
function resultView(m, slot = 0) {
  const pointer = m._host_result(slot);
  return m.HEAPU8.subarray(pointer, pointer + m._host_result_length(slot));
}

// The answer of result slot `slot` as a copy of its bytes.
function result(m, slot = 0) {
  return resultView(m, slot).slice();
}

module.exports = { call, result, resultView };
