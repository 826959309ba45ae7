// Diagnostics in Neovim: for sources that stop the compiler at every kind of
// error (capacity errors too) the diagnostic is the line varlokc prints for
// the same bytes, on that line and on the token where one is known; edits
// bring a diagnostic and take it away; carriage returns count as the file
// holds them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { runPlan, scratchFile, scratchCopy, saveArtifact } from './harness.mjs';
import { compileNative, errorLine } from './native.mjs';

const many = (n, f) => Array.from({ length: n }, (_, i) => f(i)).join(' ');

// [what, source, the text the diagnostic's range covers, or null where only
// its line is checked (a token behind the text's end, or a carriage return
// that Neovim does not show)]
const CASES = [
  ['a form that does not start with "("', 'def\n', 'def'],
  ['an unknown keyword on line 3', '(def f () () 1)\n\n(foo a)\n', 'foo'],
  ['a global declared twice', '(let a b)\n(let c a)\n', 'a'],
  ['a parameter made a global', '(def f (x) () x)\n(let x)\n', 'x'],
  ['an enum without a number', '(enum x y)\n', 'x'],
  ['an enum name taken', '(enum 1 p)\n(enum 2 q p)\n', 'p'],
  ['a token of 80 bytes', `(def f () () ${'a'.repeat(80)})\n`, 'a'.repeat(80)],
  ['a name of 32 bytes', `(def ${'n'.repeat(32)} () () 1)\n`, 'n'.repeat(32)],
  ['the 983rd name', `(def f () () (do ${many(982, (i) => `v${i}`)}))\n`, 'v981'],
  ['a data area overflow', `(def f () () (do ${many(130, () => `"${'s'.repeat(76)}"`)}))\n`, `"${'s'.repeat(76)}"`],
  ['too many locals', `(def f (${many(255, (i) => `p${i}`)}) () 1)\n`, 'p254'],
  ['a list not closed', '(def main () () (do (sys 1 2)\n', null],
  ['a source of CR LF lines', '(def main () () 1)\r\n(def g () () 2)\r\n', null],
  ['a token behind characters of 2 and 4 bytes', '(def f () () "é😀") (foo)\n', 'foo'],
  // A lone carriage return is a character of its line, for Neovim as for
  // the compiler.
  ['a lone CR after the locals', '(def main () ()\r 1)\n(let x)\n', null],
];

test('each compile error is the line varlokc prints, on its line and token', () => {
  const results = [];
  for (const [what, source, covered] of CASES) {
    const file = scratchFile('case.vl', source);
    const expected = errorLine(compileNative(Buffer.from(source)));
    assert.ok(expected, `${what}: varlokc accepts the case`);
    const out = runPlan([{ op: 'open', file }, { op: 'diagnostics' }]);
    const diagnostics = out[1].result;
    assert.equal(diagnostics.length, 1, what);
    const d = diagnostics[0];
    assert.equal(d.message, expected, what);
    assert.equal(d.source, 'varlokc', what);
    const line = Number(expected.match(/at line (\d+)$/)[1]);
    // Neovim shows a dos file's lines without their CR.
    const lines = source.replace(/\r\n/g, '\n').split('\n');
    assert.equal(d.lnum, line - 1, `${what}: the diagnostic's line`);
    // Neovim's diagnostic columns count bytes.
    const text = Buffer.from(lines[d.lnum]).subarray(d.col, d.end_lnum === d.lnum ? d.end_col : undefined).toString();
    if (covered !== null) assert.equal(text, covered, `${what}: the span`);
    results.push({ what, message: d.message, text });
  }
  saveArtifact('diagnostics.json', results);
});

test('the CRs of a file with mixed line ends go from the server\'s copy as they go from the buffer', () => {
  // Neovim reads the file as LF lines, keeping the CRs in them: :%s/\r$//
  // deletes each as the character before its line's end.
  const source = '(def main () ()\r\n  (sys 1 2))\n(def g () () 1)\r\n';
  const file = scratchFile('mixed.vl', source);
  const out = runPlan([
    { op: 'open', file },
    { op: 'diagnostics' },
    { op: 'command', command: '%s/\\r$//' },
    { op: 'diagnostics', empty: true },
    { op: 'text' },
    { op: 'set_lines', first: 2, last: 3, lines: ['(def g () () 1)\r \r'] },
    { op: 'diagnostics' },
  ]);
  assert.equal(out[1].result[0].message, errorLine(compileNative(Buffer.from(source))));
  assert.deepEqual(out[4].result, ['(def main () ()', '  (sys 1 2))', '(def g () () 1)']);
  assert.equal(out[3].waited, true, 'the error stayed after the CRs went');
  assert.deepEqual(out[3].result, []);
  const retyped = '(def main () ()\n  (sys 1 2))\n(def g () () 1)\r \r\n';
  assert.equal(out[6].result[0].message, errorLine(compileNative(Buffer.from(retyped))));
  assert.equal(out[6].result[0].lnum, 2);
});

test('a source over 49998 bytes is refused on line 1', () => {
  const source = `; ${'x'.repeat(50000)}\n(def main () () 1)\n`;
  const out = runPlan([{ op: 'open', file: scratchFile('long.vl', source) }, { op: 'diagnostics' }]);
  assert.equal(out[1].result[0].message, errorLine(compileNative(Buffer.from(source))));
  assert.equal(out[1].result[0].lnum, 0);
});

test('an edit brings its diagnostic and the next edit takes it away', () => {
  const file = scratchCopy('examples/fact.vl');
  const lines = readFileSync(file, 'utf8').split('\n');
  const main = lines.findIndex((l) => l.startsWith('(def main'));
  const out = runPlan([
    { op: 'open', file },
    { op: 'diagnostics', empty: true },
    { op: 'set_lines', first: main, last: main + 1, lines: ['(let fact)'] },
    { op: 'diagnostics' },
    { op: 'set_lines', first: main, last: main + 1, lines: [lines[main]] },
    { op: 'diagnostics', empty: true },
  ]);
  assert.equal(out[1].waited, true);
  assert.deepEqual(out[1].result, []);
  const edited = [...lines];
  edited[main] = '(let fact)';
  assert.equal(out[3].result.length, 1);
  assert.equal(out[3].result[0].message, errorLine(compileNative(Buffer.from(edited.join('\n')))));
  assert.equal(out[3].result[0].lnum, main);
  assert.equal(out[5].waited, true);
  assert.deepEqual(out[5].result, []);
});

test('an edit of selfhost/compiler.vl is reported at the line varlokc names', () => {
  const file = scratchCopy('selfhost/compiler.vl');
  const lines = readFileSync(file, 'utf8').split('\n');
  // Between two definitions: a top-level form of its own.
  const first = lines.findIndex((l) => l.startsWith('(def '));
  const target = lines.findIndex((l, i) => i > first && l.startsWith('(def '));
  const broken = [...lines];
  broken.splice(target, 0, '(let OP_IF)');
  const out = runPlan([
    { op: 'open', file },
    { op: 'diagnostics', empty: true },
    { op: 'set_lines', first: target, last: target, lines: ['(let OP_IF)'] },
    { op: 'diagnostics' },
  ]);
  assert.deepEqual(out[1].result, []);
  const d = out[3].result[0];
  assert.equal(d.message, errorLine(compileNative(Buffer.from(broken.join('\n')))));
  assert.equal(d.lnum, target);
  assert.equal(broken[target].slice(d.col, d.end_col), 'OP_IF');
});

test('a fault of the core is shown on the first line, and the server keeps answering', () => {
  // A stand-in for the core whose compile traps.
  const core = dirname(scratchFile('varlok-core.wasm', ''));
  writeFileSync(
    join(core, 'varlok-core.js'),
    "module.exports = async () => ({ HEAPU8: new Uint8Array(1 << 20), _malloc: () => 0, _free() {}, _lsp_analyze() { throw new Error('unreachable executed'); } });\n",
  );
  const file = scratchCopy('examples/fact.vl');
  process.env.VARLOK_LSP_CORE_DIR = core;
  try {
    const out = runPlan([
      { op: 'open', file },
      { op: 'diagnostics' },
      { op: 'request', method: 'textDocument/hover', position: { line: 0, character: 1 } },
      { op: 'set_lines', first: 0, last: 0, lines: [''] },
      { op: 'request', method: 'textDocument/documentSymbol', position: { line: 0, character: 0 } },
    ]);
    assert.equal(out[1].result[0].message, "error: the language server's compiler core failed: unreachable executed at line 1");
    assert.equal(out[1].result[0].lnum, 0);
    assert.equal(out[2].error, undefined);
    assert.deepEqual(out[4].result, []);
  } finally {
    delete process.env.VARLOK_LSP_CORE_DIR;
  }
});
