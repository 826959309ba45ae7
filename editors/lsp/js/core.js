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
  const answer = () => {
    const start = core._lsp_answer();
    return JSON.parse(decoder.decode(core.HEAPU8.subarray(start, start + core._lsp_answer_length())));
  };
  // Read once: the compiler's table does not change. A core that cannot
  // tell them leaves completion without them, and its compiles say why.
  let builtins = [];
  try {
    core._lsp_builtins();
    builtins = answer();
  } catch (e) {
    toStderr(`the core's built-in names could not be read: ${e.message}`);
  }
  return {
    // [{name, kind}] of every built-in name, in the compiler's order.
    builtins,
    // bytes: a Uint8Array of the document as its file holds it.
    analyze(bytes) {
      const at = core._malloc(Math.max(bytes.length, 1));
      core.HEAPU8.set(bytes, at);
      const status = core._lsp_analyze(at, bytes.length);
      core._free(at);
      if (status < 0) throw new Error('the core could not take the document');
      return answer();
    },
  };
}

module.exports = { loadCore };
