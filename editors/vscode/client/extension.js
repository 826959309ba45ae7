// The VS Code extension's client: starts the language server that the
// extension carries (server/varlok-language-server.js, beside the core it
// compiles with) on standard input and output for every varlok file, and
// the debug adapter it carries (debugger/varlok-debug-adapter.js, beside its
// core) as a separate process for every varlok debug session, run by the
// editor's own node.
const path = require('node:path');
const vscode = require('vscode');
const { LanguageClient, TransportKind } = require('vscode-languageclient/node');

let client;

function startLanguageServer(context) {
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

// The adapter runs on the editor's own executable as plain node.
function adapterFactory(context) {
  const adapter = context.asAbsolutePath(path.join('debugger', 'varlok-debug-adapter.js'));
  return {
    createDebugAdapterDescriptor() {
      return new vscode.DebugAdapterExecutable(process.execPath, [adapter], { env: { ELECTRON_RUN_AS_NODE: '1' } });
    },
  };
}

// F5 without a launch.json debugs the varlok file in the active editor.
const configurationProvider = {
  resolveDebugConfiguration(folder, config) {
    if (!config.type && !config.request && !config.name) {
      const editor = vscode.window.activeTextEditor;
      if (editor && editor.document.languageId === 'varlok') {
        return { type: 'varlok', request: 'launch', name: 'Debug the current varlok file', program: '${file}' };
      }
    }
    if (!config.program) {
      return vscode.window.showInformationMessage('Nothing to debug: the launch configuration names no program').then(() => undefined);
    }
    return config;
  },
};

function activate(context) {
  context.subscriptions.push(
    vscode.debug.registerDebugAdapterDescriptorFactory('varlok', adapterFactory(context)),
    vscode.debug.registerDebugConfigurationProvider('varlok', configurationProvider),
  );
  return startLanguageServer(context);
}

function deactivate() {
  return client ? client.stop() : undefined;
}

module.exports = { activate, deactivate };
