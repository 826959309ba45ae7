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

// The commands on a variable of the debugger's Variables view: to the write
// its value came from (the adapter's goToWrite request), and on from there
// to the writes of the words that value was read from, one button each; to
// the next write and the next read of its word. The argument is what the
// view hands a command: {container, variable}. Each resolves with the
// adapter's reply.
const FOLLOW_SOURCES = 3;

async function followValue(arg, follow) {
  const session = vscode.debug.activeDebugSession;
  if (!session || session.type !== 'varlok' || !arg || !arg.variable) return undefined;
  const args = { follow, name: arg.variable.name };
  if (arg.container && arg.container.variablesReference) {
    args.variablesReference = arg.container.variablesReference;
  } else {
    args.address = Number(arg.variable.memoryReference);
  }
  return showFollowed(session, await session.customRequest('goToWrite', args));
}

function showFollowed(session, reply) {
  if (!reply.found) {
    const none = {
      lastWrite: `Nothing wrote ${reply.name} before this point.`,
      sourceWrite: `Nothing wrote ${reply.name} before it was read.`,
      nextWrite: `No later write of ${reply.name}.`,
      nextRead: `No later read of ${reply.name}.`,
      returned: 'No evaluation returned a value here.',
    }[reply.follow];
    vscode.window.showInformationMessage(none);
    return reply;
  }
  if (reply.value === undefined) return reply;
  const where = reply.line ? ` on line ${reply.line}` : '';
  const from = reply.sources.length ? `, computed from ${reply.sources.map((s) => s.name).join(', ')}` : '';
  const buttons = reply.sources.slice(-FOLLOW_SOURCES).map((s) => `Write of ${s.name}`);
  // The message stays up while the user looks around: its reply is not waited for.
  vscode.window.showInformationMessage(`${reply.name} = ${reply.value}: written at step ${reply.step}${where}${from}.`, ...buttons)
    .then((chosen) => {
      const source = reply.sources.slice(-FOLLOW_SOURCES).find((s) => `Write of ${s.name}` === chosen);
      if (!source || vscode.debug.activeDebugSession !== session) return undefined;
      return session.customRequest('goToWrite', { follow: 'sourceWrite', ...source })
        .then((next) => showFollowed(session, next));
    });
  return reply;
}

function activate(context) {
  context.subscriptions.push(
    vscode.debug.registerDebugAdapterDescriptorFactory('varlok', adapterFactory(context)),
    vscode.debug.registerDebugConfigurationProvider('varlok', configurationProvider),
    vscode.commands.registerCommand('varlok.goToWrite', (arg) => followValue(arg, 'lastWrite')),
    vscode.commands.registerCommand('varlok.goToNextWrite', (arg) => followValue(arg, 'nextWrite')),
    vscode.commands.registerCommand('varlok.goToNextRead', (arg) => followValue(arg, 'nextRead')),
  );
  return startLanguageServer(context);
}

function deactivate() {
  return client ? client.stop() : undefined;
}

module.exports = { activate, deactivate };
