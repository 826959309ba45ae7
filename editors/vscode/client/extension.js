// The VS Code extension's client: starts the language server that the
// extension carries (server/varlok-language-server.js, beside the core it
// compiles with) on standard input and output for every varlok file.
const path = require('node:path');
const { LanguageClient, TransportKind } = require('vscode-languageclient/node');

let client;

function activate(context) {
  const server = context.asAbsolutePath(path.join('server', 'varlok-language-server.js'));
  const run = { module: server, transport: TransportKind.stdio };
  client = new LanguageClient(
    'varlok',
    'varlok',
    { run, debug: run },
    { documentSelector: [{ scheme: 'file', language: 'varlok' }, { scheme: 'untitled', language: 'varlok' }] },
  );
  return client.start();
}

function deactivate() {
  return client ? client.stop() : undefined;
}

module.exports = { activate, deactivate };
