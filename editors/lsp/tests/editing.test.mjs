// Renames, completion and semantic tokens in Neovim. A rename is checked by
// compiling the renamed buffer with varlokc: the listing must be the same
// but for the new spelling. Renames that would make two names one in the
// flat symbol table are refused with the reason.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { runPlan, scratchCopy, scratchFile, positionOf } from './harness.mjs';
import { compileNative } from './native.mjs';

function renamed(file, position, newName) {
  const out = runPlan([{ op: 'open', file }, { op: 'rename', position, newName }]);
  return out[1];
}

test('renaming a parameter, a local, a function and a global keeps the compiled program', () => {
  // [file, text before the name, its occurrence, offset into it, new name, uses renamed]
  const CASES = [
    ['examples/fact.vl', '(def fact (n)', 1, 11, 'k', 4],
    ['examples/fact.vl', '(def main () (n)', 1, 14, 'count', 7],
    ['examples/fact.vl', '(def fact', 1, 5, 'factorial', 3],
    ['examples/queens.vl', '(let column', 1, 5, 'taken', null],
    ['selfhost/compiler.vl', '(def ', 2, 5, 'renamed-function', null],
  ];
  for (const [relative, needle, nth, delta, newName, count] of CASES) {
    const file = scratchCopy(relative);
    const text = readFileSync(file, 'utf8');
    const position = positionOf(text, needle, nth, delta);
    const oldName = text.slice(text.split('\n').slice(0, position.line).join('\n').length + (position.line ? 1 : 0)).slice(position.character).match(/^[^\s()]+/)[0];
    const result = renamed(file, position, newName);
    assert.ok(result.result, `${relative} ${oldName}: ${result.error}`);
    const after = result.result.join('\n');
    const changed = after.split(newName).length - text.split(newName).length;
    if (count !== null) assert.equal(changed, count, `${oldName} -> ${newName}: the uses renamed`);
    assert.ok(changed > 0);
    const before = compileNative(Buffer.from(text));
    const now = compileNative(Buffer.from(after));
    // Only the spelling differs: a function's name line, a global's line.
    const relisted = before.split('\n').map((l) => (l === oldName ? newName : l)).join('\n');
    assert.equal(now, relisted, `${relative}: ${oldName} -> ${newName} compiles to the same listing`);
  }
});

test('a rename is refused with the reason where the name would collide or is no name', () => {
  const file = scratchCopy('examples/queens.vl');
  const text = readFileSync(file, 'utf8');
  const global = positionOf(text, '(let column', 1, 5);
  const fn = text.match(/^\(def\s+([^\s()]+)/m)[1];
  // [new name, what the refusal says]
  const CASES = [
    ['solutions', /solutions is already in the symbol table as a global; names have no scopes/],
    [fn, new RegExp(`${fn} is already in the symbol table as a function`)],
    ['col', /col is already in the symbol table as a parameter or local/],
    ['while', /while is already in the symbol table as a built-in operator/],
    ['-12', /would be read as a number/],
    ['a b', /cannot hold a blank/],
    ['"q', /cannot begin with a double quote/],
    ['x'.repeat(32), /at most 31 bytes/],
  ];
  const steps = [{ op: 'open', file }];
  for (const [newName] of CASES) steps.push({ op: 'rename', position: global, newName });
  steps.push({ op: 'rename', position: positionOf(text, '(while', 1, 2), newName: 'loop' });
  steps.push({ op: 'text' });
  const out = runPlan(steps);
  CASES.forEach(([newName, reason], i) => {
    assert.equal(out[1 + i].result, undefined, `${newName} was accepted`);
    assert.match(out[1 + i].error, reason);
  });
  assert.match(out[1 + CASES.length].error, /while is built into the language/);
  assert.equal(out[2 + CASES.length].result.join('\n'), text.replace(/\n$/, ''));
});

test('completion offers what is declared before the cursor, the built-ins and the system calls', () => {
  const source = [
    '(let total)',
    '(def first (a) (b) (do (set b a) ',
    '   b))',
    '(enum 7 seven)',
    '(def second (x) () (sys ',
    '  0 x))',
    '(def third () () 0)',
  ].join('\n');
  const file = scratchFile('complete.vl', `${source}\n`);
  const out = runPlan([
    { op: 'open', file },
    { op: 'request', method: 'textDocument/completion', position: { line: 2, character: 3 } },
    { op: 'request', method: 'textDocument/completion', position: { line: 4, character: 24 } },
    { op: 'request', method: 'textDocument/completion', position: { line: 5, character: 4 } },
  ]);
  const labels = (r) => (Array.isArray(r) ? r : r.items).map((i) => i.label);
  const inFirst = labels(out[1].result);
  for (const name of ['total', 'first', 'a', 'b', 'if', 'setv', '<<', 'sys']) assert.ok(inFirst.includes(name), name);
  for (const name of ['seven', 'second', 'third', 'x']) assert.ok(!inFirst.includes(name), name);
  assert.deepEqual(labels(out[2].result), ['1', '2', '3', '4', '9', '10', '11', '12', '13']);
  const inSecond = labels(out[3].result);
  for (const name of ['total', 'first', 'seven', 'second', 'x']) assert.ok(inSecond.includes(name), name);
  for (const name of ['third', 'a', 'b']) assert.ok(!inSecond.includes(name), name);
});

test('semantic tokens tell functions, parameters, locals, globals, constants and built-ins apart', () => {
  const source = '(let g)\n(enum 3 c)\n(def f (p) (l) (do (set l p) (set g c) (f l) (sys 1 g)))\n';
  const file = scratchFile('tokens.vl', source);
  const out = runPlan([
    { op: 'open', file },
    { op: 'request', method: 'textDocument/semanticTokens/full', position: { line: 0, character: 0 } },
  ]);
  const legend = out[0].result.capabilities.semanticTokensProvider.legend;
  const data = out[1].result.data;
  const lines = source.split('\n');
  const seen = [];
  let line = 0;
  let character = 0;
  for (let i = 0; i < data.length; i += 5) {
    line += data[i];
    character = data[i] === 0 ? character + data[i + 1] : data[i + 1];
    const modifiers = legend.tokenModifiers.filter((_, bit) => data[i + 4] & (1 << bit));
    seen.push(`${lines[line].slice(character, character + data[i + 2])}:${legend.tokenTypes[data[i + 3]]}${modifiers.map((m) => `.${m}`).join('')}`);
  }
  assert.deepEqual(seen, [
    'g:variable.declaration.static',
    'c:enumMember.declaration.readonly',
    'f:function.declaration',
    'p:parameter.declaration',
    'l:variable.declaration',
    'do:keyword.defaultLibrary',
    'set:keyword.defaultLibrary',
    'l:variable',
    'p:parameter',
    'set:keyword.defaultLibrary',
    'g:variable.static',
    'c:enumMember.readonly',
    'f:function',
    'l:variable',
    'sys:keyword.defaultLibrary',
    '1:number.defaultLibrary',
    'g:variable.static',
  ]);
});

test('a rename that would change what the program compiles to is refused', () => {
  // `set f` stores into the data word that f's value names: a function's
  // definition pair. Renamed, f there would be a name never declared.
  const source = '(def f () () 1)\n(def main () () (do (f) (set f 2)))\n';
  const file = scratchFile('split.vl', source);
  const out = runPlan([
    { op: 'open', file },
    { op: 'rename', position: positionOf(source, 'f ()', 1), newName: 'g' },
    { op: 'text' },
  ]);
  assert.match(out[1].error, /cannot rename f to g: the program would compile differently/);
  assert.equal(out[2].result.join('\n'), source.replace(/\n$/, ''));
});

test('a rename that only moves the symbol numbers of later names is made', () => {
  // Split from g's n, f's parameter becomes a new name: h and main, met
  // later, get the next symbol numbers, and main's call of h says so.
  const source = '(def f (n) () n)\n(def g (n) () n)\n(def h () () 1)\n(def main () () (h))\n';
  const file = scratchFile('shift.vl', source);
  const out = runPlan([{ op: 'open', file }, { op: 'rename', position: positionOf(source, 'n', 1), newName: 'k' }]);
  assert.ok(out[1].result, out[1].error);
  const after = out[1].result.join('\n');
  assert.equal(after, '(def f (k) () k)\n(def g (n) () n)\n(def h () () 1)\n(def main () () (h))');
  assert.match(compileNative(Buffer.from(source)), /\(call\.21 \)/);
  assert.match(compileNative(Buffer.from(after)), /\(call\.22 \)/);
});
