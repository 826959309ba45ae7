// varlok-debug against varlokc then varlok: every example and test program
// gives the same standard output and exit status, a compiled object file
// runs as varlok runs it, and a fatal error names its function, line and
// chain of calls on standard error.
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { sourceDir, binDir, programs, nativeRun, tempDir } = require('./native.js');

const cli = path.join(__dirname, '..', 'bin', 'varlok-debug');

function debugRun(file, stdin, cwd) {
  return spawnSync(process.execPath, [cli, file], {
    cwd, input: stdin ? fs.readFileSync(stdin) : Buffer.alloc(0), maxBuffer: 1 << 28,
  });
}

test('every example and test program: output and status as varlokc then varlok', () => {
  const cwd = tempDir();
  for (const p of programs()) {
    const want = nativeRun(p.file, p.stdin);
    const got = debugRun(p.file, p.stdin, cwd);
    assert.strictEqual(got.status, want.status, `${p.name}: status`);
    assert.ok(got.stdout.equals(want.stdout), `${p.name}: standard output differs`);
  }
});

test('a source that does not compile gives varlokc\'s error line and status', () => {
  const cwd = tempDir();
  const cases = [
    ['(def main () () (sys 1 1)', 'unclosed list'],
    ['(def main () () (sys 1 1)))', 'extra close'],
    ['(let 5)', 'number as a name'],
  ];
  for (const [text, what] of cases) {
    const file = path.join(cwd, 'bad.vl');
    fs.writeFileSync(file, text);
    const want = nativeRun(file, null);
    const got = debugRun(file, null, cwd);
    assert.strictEqual(got.status, want.status, what);
    assert.ok(got.stdout.equals(want.stdout), `${what}: ${got.stdout} vs ${want.stdout}`);
  }
});

test('an object file runs as varlok runs it', () => {
  const cwd = tempDir();
  const file = path.join(sourceDir, 'examples', 'sum.vl');
  spawnSync(path.join(binDir, 'varlokc'), [], { cwd, input: fs.readFileSync(file) });
  const stdin = file.replace(/\.vl$/, '.stdin');
  const want = spawnSync(path.join(binDir, 'varlok'), ['a.obj'], { cwd, input: fs.readFileSync(stdin) });
  const got = debugRun(path.join(cwd, 'a.obj'), stdin, cwd);
  assert.strictEqual(got.status, want.status);
  assert.ok(got.stdout.equals(want.stdout));
});

test('a fatal error names its function, its line and the chain of calls', () => {
  const cases = [
    ['error_division_by_zero.vl', 'in mod at line 3\n  called from main at line 8\n'],
    ['error_undef_sys.vl', null],
    ['error_stack_overflow_frames.vl', null],
  ];
  const cwd = tempDir();
  for (const [name, want] of cases) {
    const got = debugRun(path.join(sourceDir, 'tests', 'programs', name), null, cwd);
    const err = got.stderr.toString();
    if (want) assert.strictEqual(err, want, name);
    assert.match(err, /^in \S+ at line \d+\n/, name);
  }
  // A run that ends well says nothing on standard error.
  const ok = debugRun(path.join(sourceDir, 'examples', 'fact.vl'), null, cwd);
  assert.strictEqual(ok.stderr.toString(), '');
});
