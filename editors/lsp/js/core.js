// The compiler's core, compiled to WebAssembly, as one function: the
// description of a compile of some bytes (editors/lsp/src/analysis.cpp).
// The module is loaded once (host/js/node_module.js).
const { loadNodeModule, call, resultView } = require('../../../host/js/node_module.js');

async function loadCore(dir) {
  // The core lies beside the bundled server; its glue is loaded at run time.
  const core = await loadNodeModule(dir, 'varlok-core');
  const toStderr = (text) => process.stderr.write(`${text}\n`);
  const decoder = new TextDecoder('utf-8');
  const answer = () => JSON.parse(decoder.decode(resultView(core)));
  // Read once: the compiler's table does not change. A core that cannot
  // tell them leaves completion without them, and its compiles say why.
  let builtins = [];
  try {
    call(core, '_lsp_builtins');
    builtins = answer();
  } catch (e) {
    toStderr(`the core's built-in names could not be read: ${e.message}`);
  }
  return {
    // [{name, kind}] of every built-in name, in the compiler's order.
    builtins,
    // bytes: a Uint8Array of the document as its file holds it.
    analyze(bytes) {
      const status = call(core, '_lsp_analyze', bytes);
      if (status < 0) throw new Error('the core could not take the document');
      return answer();
    },
  };
}

module.exports = { loadCore };
