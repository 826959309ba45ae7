// Loads a WebAssembly module for node from its folder: NAME.js (its glue,
// loaded at run time, not bundled) and NAME.wasm beside it. What the module
// prints goes to standard error, since standard output carries the protocol
// of the language server and of the debug adapter.
'use strict';

const fs = require('node:fs');
const path = require('node:path');

async function loadNodeModule(dir, name) {
  const create = require(path.join(dir, `${name}.js`));
  const toStderr = (text) => process.stderr.write(`${text}\n`);
  // Handed over as bytes: the glue would otherwise try to fetch a path.
  const wasmBinary = fs.readFileSync(path.join(dir, `${name}.wasm`));
  return create({ print: toStderr, printErr: toStderr, wasmBinary });
}

module.exports = { loadNodeModule, ...require('./module.js') };
