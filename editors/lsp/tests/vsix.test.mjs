// The .vsix: its manifest starts the client for varlok files and contributes
// the debugger, every file the manifest names is packed, the server packed in
// it answers Neovim as the built one does, and the adapter packed in it runs
// a session for the protocol's own test client from the unpacked folder.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { builtinModules, createRequire } from 'node:module';
import { readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { runPlan, scratchCopy, scratchDir, positionOf, sourceDir } from './harness.mjs';

const vsix = process.env.VARLOK_VSIX;

function requiredModules(script) {
  return new Set([...script.matchAll(/require\("([^"]+)"\)/g)].map((m) => m[1]));
}

function assertOnlyBuiltins(script, allowed) {
  const builtins = new Set(builtinModules);
  for (const r of requiredModules(script)) {
    assert.ok(allowed.includes(r) || builtins.has(r.replace(/^node:/, '')), `${r} is not packed`);
  }
}

function unpacked() {
  if (!vsix) throw new Error('VARLOK_VSIX names the packed extension (CTest sets it)');
  const dir = scratchDir('varlok-vsix-');
  execFileSync('unzip', ['-q', vsix, '-d', dir]);
  return join(dir, 'extension');
}

test('the extension packs its client, its grammar and the server with its core', () => {
  const root = unpacked();
  const manifest = JSON.parse(readFileSync(join(root, 'package.json'), 'utf8'));
  assert.equal(manifest.main, './dist/extension.js');
  assert.deepEqual(manifest.activationEvents, ['onLanguage:varlok', 'onDebugResolve:varlok']);
  assert.deepEqual(manifest.contributes.languages[0].extensions, ['.vl']);
  for (const f of [
    manifest.main,
    manifest.contributes.languages[0].configuration,
    manifest.contributes.grammars[0].path,
    'server/varlok-language-server.js',
    'server/varlok-core.js',
    'server/varlok-core.wasm',
    'debugger/varlok-debug-adapter.js',
    'debugger/varlok-debug-core.js',
    'debugger/varlok-debug-core.wasm',
  ]) {
    assert.ok(existsSync(join(root, f)), `${f} is packed`);
  }
  // The client and the adapter are one script each: of the modules they
  // require at run time, only the editor's own is not built into node.
  const client = readFileSync(join(root, manifest.main), 'utf8');
  assert.ok(requiredModules(client).has('vscode'));
  assertOnlyBuiltins(client, ['vscode']);
  assertOnlyBuiltins(readFileSync(join(root, 'debugger', 'varlok-debug-adapter.js'), 'utf8'), []);
  assert.match(client, /varlok-language-server\.js/);
  assert.match(client, /varlok-debug-adapter\.js/);

  const file = scratchCopy('examples/fact.vl');
  const text = readFileSync(file, 'utf8');
  const out = runPlan(
    [
      { op: 'open', file },
      { op: 'request', method: 'textDocument/hover', position: positionOf(text, '(def fact', 1, 6) },
      { op: 'set_lines', first: 0, last: 0, lines: ['(let fact fact)'] },
      { op: 'diagnostics' },
    ],
    join(root, 'server', 'varlok-language-server.js'),
  );
  assert.match(out[1].result.contents.value, /^\*\*function\*\* `fact`/);
  assert.equal(out[3].result[0].message, 'error: redefine global var at line 1');
});

test('the manifest contributes the varlok debugger with the launch attributes the adapter reads', () => {
  const root = unpacked();
  const { contributes } = JSON.parse(readFileSync(join(root, 'package.json'), 'utf8'));
  assert.deepEqual(contributes.breakpoints, [{ language: 'varlok' }]);
  assert.equal(contributes.debuggers.length, 1);
  const d = contributes.debuggers[0];
  assert.equal(d.type, 'varlok');
  const launch = d.configurationAttributes.launch;
  assert.deepEqual(launch.required, ['program']);
  assert.deepEqual(Object.keys(launch.properties).sort(), ['program', 'stdin', 'stopAtStep', 'stopOnEntry']);
  // Every configuration offered launches the debugger's type with a program
  // and only attributes it declares.
  for (const c of [...d.initialConfigurations, ...d.configurationSnippets.map((s) => s.body)]) {
    assert.equal(c.type, 'varlok');
    assert.equal(c.request, 'launch');
    assert.ok(c.program, `${c.name} names a program`);
    for (const k of Object.keys(c)) {
      assert.ok(['type', 'request', 'name'].includes(k) || k in launch.properties, `${c.name}: ${k} is declared`);
    }
  }
});

test('the packed adapter, started from the unpacked extension, stops at a line breakpoint of fact.vl and runs to the end', async () => {
  const root = unpacked();
  const dapRequire = createRequire(join(sourceDir, 'editors', 'dap', 'package.json'));
  const { DebugClient } = dapRequire('@vscode/debugadapter-testsupport');
  const file = scratchCopy('examples/fact.vl');
  // Without the build's core folder to fall back on: the packed core is the
  // one beside the packed adapter.
  const env = { ...process.env };
  delete env.VARLOK_DAP_CORE_DIR;
  const dc = new DebugClient(process.execPath, join(root, 'debugger', 'varlok-debug-adapter.js'), 'varlok', { env, cwd: root });
  dc.defaultTimeout = 120000;
  await dc.start();
  let output = '';
  let exitCode = null;
  dc.on('output', (e) => { output += e.body.output; });
  dc.on('exited', (e) => { exitCode = e.body.exitCode; });
  try {
    await dc.initializeRequest({ adapterID: 'varlok', linesStartAt1: true, columnsStartAt1: true, pathFormat: 'path' });
    const initialized = dc.waitForEvent('initialized');
    const launched = dc.launchRequest({ program: file });
    await initialized;
    const set = await dc.setBreakpointsRequest({ source: { path: file }, breakpoints: [{ line: 12 }] });
    assert.deepEqual(set.body.breakpoints.map((b) => [b.verified, b.line]), [[true, 12]]);
    const stopped = new Promise((resolve) => dc.once('stopped', resolve));
    await dc.configurationDoneRequest();
    await launched;
    assert.equal((await stopped).body.reason, 'breakpoint');
    // fact 0, called by main's first round, returns 1 on line 12.
    const frames = (await dc.stackTraceRequest({ threadId: 1 })).body.stackFrames;
    assert.deepEqual(frames.map((f) => [f.name, f.line]), [['fact', 12], ['main', 20]]);
    assert.equal(output, '0! = ');

    await dc.setBreakpointsRequest({ source: { path: file }, breakpoints: [] });
    const terminated = dc.waitForEvent('terminated');
    await dc.continueRequest({ threadId: 1 });
    await terminated;
    assert.equal(exitCode, 0);
    assert.match(output, /^0! = 1\n1! = 1\n2! = 2\n[^]*\n13! = 1932053504\n$/);
  } finally {
    await dc.stop();
  }
});
