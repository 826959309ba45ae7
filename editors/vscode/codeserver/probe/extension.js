// The host test's probe: once the editor has started, it opens a varlok file
// with an error and waits for the diagnostic the varlok extension's language
// server sends, then sets a breakpoint in a program, launches it with the
// varlok debugger and waits for the stop, watching the adapter's messages;
// there it runs the extension's "go to the write of this value" on n.
// What it saw goes to probe-result.json in the workspace folder, which the
// test (run.mjs) reads; it never decides pass or fail itself.
const fs = require('node:fs');
const path = require('node:path');
const vscode = require('vscode');

const settings = () => JSON.parse(fs.readFileSync(path.join(folder(), 'probe.json'), 'utf8'));
const folder = () => vscode.workspace.workspaceFolders[0].uri.fsPath;

function within(ms, what, promise) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`no ${what} within ${ms} ms`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

// The diagnostics of `uri` once there are any.
function diagnosticsOf(uri) {
  return new Promise((resolve) => {
    const now = vscode.languages.getDiagnostics(uri);
    if (now.length > 0) return resolve(now);
    const listener = vscode.languages.onDidChangeDiagnostics(() => {
      const seen = vscode.languages.getDiagnostics(uri);
      if (seen.length > 0) {
        listener.dispose();
        resolve(seen);
      }
    });
  });
}

async function diagnostic(result, file) {
  const uri = vscode.Uri.file(path.join(folder(), file));
  const document = await vscode.workspace.openTextDocument(uri);
  await vscode.window.showTextDocument(document);
  result.languageId = document.languageId;
  const [first] = await within(60000, 'diagnostic', diagnosticsOf(uri));
  const extension = vscode.extensions.getExtension('varlok.varlok');
  result.active = Boolean(extension && extension.isActive);
  result.diagnostic = { line: first.range.start.line + 1, message: first.message, severity: first.severity };
}

async function breakpoint(result, file, line) {
  const uri = vscode.Uri.file(path.join(folder(), file));
  await vscode.window.showTextDocument(await vscode.workspace.openTextDocument(uri));
  vscode.debug.addBreakpoints([new vscode.SourceBreakpoint(new vscode.Location(uri, new vscode.Position(line - 1, 0)))]);
  result.messages = [];
  let stopped;
  const stop = new Promise((resolve) => { stopped = resolve; });
  vscode.debug.registerDebugAdapterTrackerFactory('varlok', {
    createDebugAdapterTracker: () => ({
      onDidSendMessage: (m) => {
        if (m.type === 'event') result.messages.push(m.event);
        if (m.type === 'event' && m.event === 'stopped') stopped(m.body);
      },
    }),
  });
  const started = await vscode.debug.startDebugging(vscode.workspace.workspaceFolders[0], {
    type: 'varlok', request: 'launch', name: 'host probe', program: uri.fsPath,
  });
  result.started = started;
  const body = await within(60000, 'stop', stop);
  result.stopped = { reason: body.reason };
  const session = vscode.debug.activeDebugSession;
  const trace = await session.customRequest('stackTrace', { threadId: body.threadId || 1 });
  const top = trace.stackFrames[0];
  result.stopped.line = top.line;
  result.stopped.frame = top.name;
  result.stopped.source = top.source && top.source.path;
  const scopes = await session.customRequest('scopes', { frameId: top.id });
  const variables = await session.customRequest('variables', { variablesReference: scopes.scopes[0].variablesReference });
  result.stopped.variables = variables.variables.map((v) => `${v.name}=${v.value}`);
  // The Variables view's command on n: to the write of its value.
  const n = variables.variables.find((v) => v.name === 'n');
  const before = result.messages.length;
  const reply = await vscode.commands.executeCommand('varlok.goToWrite',
    { container: { variablesReference: scopes.scopes[0].variablesReference }, variable: n });
  result.write = { reply, events: result.messages.slice(before) };
  const after = await session.customRequest('stackTrace', { threadId: body.threadId || 1 });
  result.write.frames = after.stackFrames.map((f) => [f.name, f.line]);
  await vscode.debug.stopDebugging(session);
}

async function probe() {
  const result = {};
  const out = path.join(folder(), 'probe-result.json');
  try {
    const s = settings();
    await diagnostic(result, s.broken);
    await breakpoint(result, s.program, s.line);
  } catch (e) {
    result.error = String(e && e.stack ? e.stack : e);
  }
  fs.writeFileSync(out, `${JSON.stringify(result, null, 2)}\n`);
}

// Activation returns at once; the probe goes on by itself.
function activate() {
  probe();
}

module.exports = { activate };
