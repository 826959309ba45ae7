// The .vsix: its manifest starts the client for varlok files, every file the
// manifest names is packed, and the server packed in it answers Neovim as
// the built one does.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { builtinModules } from 'node:module';
import { readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { runPlan, scratchCopy, scratchDir, positionOf } from './harness.mjs';

const vsix = process.env.VARLOK_VSIX;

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
  assert.deepEqual(manifest.activationEvents, ['onLanguage:varlok']);
  assert.deepEqual(manifest.contributes.languages[0].extensions, ['.vl']);
  for (const f of [
    manifest.main,
    manifest.contributes.languages[0].configuration,
    manifest.contributes.grammars[0].path,
    'server/varlok-language-server.js',
    'server/varlok-core.js',
    'server/varlok-core.wasm',
  ]) {
    assert.ok(existsSync(join(root, f)), `${f} is packed`);
  }
  // The client is one script: of the modules it requires at run time, only
  // the editor's own is not built into node.
  const client = readFileSync(join(root, manifest.main), 'utf8');
  const required = new Set([...client.matchAll(/require\("([^"]+)"\)/g)].map((m) => m[1]));
  assert.ok(required.has('vscode'));
  const builtins = new Set(builtinModules);
  for (const r of required) assert.ok(r === 'vscode' || builtins.has(r.replace(/^node:/, '')), `${r} is not packed`);
  assert.match(client, /varlok-language-server\.js/);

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
