// The compiler's core, compiled to WebAssembly, as one function: the
// description of a compile of some bytes (editors/lsp/src/analysis.cpp).
// The module is loaded once; its output functions write to standard error,
// since standard output carries the protocol.
const fs = require('node:fs');
const path = require('node:path');

async function loadCore(dir) {
  // The core lies beside the bundled server; its glue is loaded at run time.
  const createVarlokCore = require(path.join(dir, 'varlok-core.js'));
  const toStderr = (text) => process.stderr.write(`${text}\n`);
  // Handed over as bytes: the glue would otherwise try to fetch a path.
  const wasmBinary = fs.readFileSync(path.join(dir, 'varlok-core.wasm'));
  const core = await createVarlokCore({ print: toStderr, printErr: toStderr, wasmBinary });
  const decoder = new TextDecoder('utf-8');
  return {
    // bytes: a Uint8Array of the document as its file holds it.
    analyze(bytes) {
      const at = core._malloc(Math.max(bytes.length, 1));
      core.HEAPU8.set(bytes, at);
      const status = core._lsp_analyze(at, bytes.length);
      core._free(at);
      if (status < 0) throw new Error('the core could not take the document');
      const start = core._lsp_answer();
      const length = core._lsp_answer_length();
      return JSON.parse(decoder.decode(core.HEAPU8.subarray(start, start + length)));
    },
  };
}

module.exports = { loadCore };
