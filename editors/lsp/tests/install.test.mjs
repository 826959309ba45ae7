// The install step and the README's editor setup: `cmake --install` of the
// release build puts this build's .vsix beside the grammar, the language
// server and the debug adapter under share/varlok, and varlok-debug in bin/;
// the README's Neovim setup, copied as it stands into an init.lua, starts
// the installed server for a .vl file and shows its diagnostic; the
// installed varlok-debug runs a program as varlokc then varlok do.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { readFileSync, writeFileSync, existsSync, statSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { scratchDir, sourceDir } from './harness.mjs';

const nativeBuild = process.env.VARLOK_NATIVE_BIN_DIR ?? join(sourceDir, 'build', 'release');
const editorsBuild = process.env.VARLOK_EDITORS_BUILD_DIR;
const vsix = process.env.VARLOK_VSIX;

// The editors build that the release build's install step takes (its cache).
function installedFrom() {
  const cache = readFileSync(join(nativeBuild, 'CMakeCache.txt'), 'utf8');
  const m = cache.match(/^VARLOK_EDITORS_BUILD_DIR:PATH=(.*)$/m);
  return m ? m[1] : null;
}

const skip =
  !editorsBuild || !existsSync(join(nativeBuild, 'CMakeCache.txt'))
    ? 'needs VARLOK_EDITORS_BUILD_DIR and the release build (CTest sets them)'
    : installedFrom() !== editorsBuild
      ? `the release build installs the editors build at ${installedFrom()}, not this one`
      : false;

// One install into a scratch home, as the README's `--prefix ~/.local`.
let home;
function installedHome() {
  if (home) return home;
  home = scratchDir('varlok-home-');
  const out = execFileSync('cmake', ['--install', nativeBuild, '--prefix', join(home, '.local')]).toString();
  assert.doesNotMatch(out, /Editor tools left out/);
  return home;
}

// The text of the README's first ```lang block after `marker`.
function readmeBlock(marker, lang) {
  const readme = readFileSync(join(sourceDir, 'README.md'), 'utf8');
  const at = readme.indexOf(marker);
  assert.ok(at >= 0, `README.md has "${marker}"`);
  const open = readme.indexOf('```' + lang + '\n', at);
  const close = readme.indexOf('\n```', open);
  return readme.slice(open + lang.length + 4, close + 1);
}

test('the install step puts the editor tools in place', { skip }, () => {
  const share = join(installedHome(), '.local', 'share', 'varlok');
  const lspOut = join(editorsBuild, 'editors', 'lsp');
  const same = [
    [join(share, 'vscode', 'varlok-0.1.0.vsix'), vsix],
    [join(share, 'lsp', 'varlok-language-server.js'), join(lspOut, 'server', 'varlok-language-server.js')],
    [join(share, 'lsp', 'varlok-core.wasm'), join(lspOut, 'server', 'varlok-core.wasm')],
    [join(share, 'dap', 'varlok-debug-adapter.js'), join(lspOut, 'vsix', 'extension', 'debugger', 'varlok-debug-adapter.js')],
    [join(share, 'dap', 'varlok-debug-core.wasm'), join(lspOut, 'vsix', 'extension', 'debugger', 'varlok-debug-core.wasm')],
    [join(share, 'dap', 'cli.js'), join(sourceDir, 'editors', 'dap', 'js', 'cli.js')],
  ];
  for (const [installed, built] of same) {
    assert.ok(readFileSync(installed).equals(readFileSync(built)), `${installed} is ${built}`);
  }
  // The grammar's folder is still there beside the .vsix.
  assert.ok(existsSync(join(share, 'vscode', 'syntaxes', 'varlok.tmLanguage.json')));
  assert.ok(statSync(join(installedHome(), '.local', 'bin', 'varlok-debug')).mode & 0o100);
});

test("the README's Neovim setup starts the installed server", { skip }, () => {
  const h = installedHome();
  const config = join(h, '.config', 'nvim');
  mkdirSync(config, { recursive: true });
  writeFileSync(join(config, 'init.lua'), readmeBlock('**Neovim** starts the server', 'lua'));
  const dir = scratchDir('varlok-readme-');
  const program = join(dir, 'broken.vl');
  writeFileSync(program, '(def main () ()\n  (+ 1 2)))\n');
  const result = join(dir, 'result.json');
  // What a user sees: the buffer's file type and, once the server answers,
  // its diagnostics.
  const report = [
    'local ok = vim.wait(20000, function() return #vim.diagnostic.get(0) > 0 end, 10)',
    'local list = {}',
    "for _, d in ipairs(vim.diagnostic.get(0)) do table.insert(list, { lnum = d.lnum, message = d.message }) end",
    `vim.fn.writefile({ vim.fn.json_encode({ filetype = vim.bo.filetype, waited = ok, diagnostics = list }) }, '${result}')`,
  ].join('\n');
  writeFileSync(join(dir, 'report.lua'), report);
  const run = spawnSync('nvim', ['--headless', '-i', 'NONE', '-n', program, '-c', `luafile ${join(dir, 'report.lua')}`, '-c', 'qa!'], {
    env: { ...process.env, HOME: h, XDG_CONFIG_HOME: join(h, '.config'), XDG_DATA_HOME: join(h, '.local', 'share') },
    stdio: ['ignore', 'ignore', 'pipe'],
    timeout: 60000,
  });
  assert.equal(run.status, 0, run.stderr?.toString());
  const seen = JSON.parse(readFileSync(result, 'utf8'));
  assert.equal(seen.filetype, 'varlok');
  assert.equal(seen.waited, true, 'a diagnostic came');
  assert.deepEqual(seen.diagnostics, [{ lnum: 1, message: 'error: expect ( at line 2' }]);
});

test('the installed varlok-debug runs a program as varlokc then varlok do', { skip }, () => {
  const command = join(installedHome(), '.local', 'bin', 'varlok-debug');
  const program = join(sourceDir, 'examples', 'fact.vl');
  const debugged = spawnSync(command, [program], { input: '' });
  const dir = scratchDir('varlok-native-');
  execFileSync(join(nativeBuild, 'varlokc'), [], { cwd: dir, input: readFileSync(program) });
  const native = spawnSync(join(nativeBuild, 'varlok'), ['a.obj'], { cwd: dir, input: '' });
  assert.equal(debugged.status, native.status, debugged.stderr.toString());
  assert.ok(debugged.stdout.equals(native.stdout));
});
