// Hover, definition, references, outline and folding in Neovim on every
// example and on selfhost/compiler.vl. What a function's hover shows is
// checked against varlokc's listing of the same file; where names are
// declared is checked against a reading of the text written here.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { runPlan, scratchCopy, scratchFile, positionOf, sourceDir, saveArtifact } from './harness.mjs';
import { compileNative } from './native.mjs';

const FILES = [
  ...readdirSync(join(sourceDir, 'examples'))
    .filter((f) => f.endsWith('.vl'))
    .map((f) => `examples/${f}`),
  'selfhost/compiler.vl',
];

// The definitions of a text, read here: each "(def NAME" at the start of a
// form, with NAME's position.
function definitionsIn(text) {
  const found = [];
  for (const m of text.matchAll(/^\(def\s+([^\s()]+)/gm)) {
    const at = m.index + m[0].length - m[1].length;
    found.push({ name: m[1], at });
  }
  return found;
}

function lineCol(text, at) {
  const before = text.slice(0, at);
  return { line: before.split('\n').length - 1, character: at - (before.lastIndexOf('\n') + 1) };
}

// Each function's listed tree, in the order of the definitions.
function listedTreesInOrder(listing) {
  const lines = listing.split('\n');
  const trees = [];
  for (let i = 0; i + 1 < lines.length; i++) {
    if (lines[i + 1].startsWith('(fun.')) trees.push({ name: lines[i], tree: lines[++i] });
  }
  return trees;
}

for (const relative of FILES) {
  test(`${relative}: each function's hover holds its slots and its listed tree; outline and folding follow its definitions`, () => {
    const file = scratchCopy(relative);
    const text = readFileSync(file, 'utf8');
    const defs = definitionsIn(text);
    const listed = listedTreesInOrder(compileNative(readFileSync(file)));
    assert.equal(defs.length, listed.length, 'every definition is listed');
    const steps = [{ op: 'open', file }];
    for (const d of defs) steps.push({ op: 'request', method: 'textDocument/hover', position: lineCol(text, d.at + 1) });
    steps.push({ op: 'request', method: 'textDocument/documentSymbol', position: { line: 0, character: 0 } });
    steps.push({ op: 'request', method: 'textDocument/foldingRange', position: { line: 0, character: 0 } });
    const out = runPlan(steps);
    defs.forEach((d, i) => {
      const hover = out[1 + i].result;
      assert.ok(hover, `hover on ${d.name}`);
      const value = hover.contents.value;
      assert.ok(value.startsWith(`**function** \`${d.name}\``), value);
      assert.ok(value.includes(`\`\`\`\n${listed[i].name}\n${listed[i].tree}\n\`\`\``), `${d.name}: the listed tree\n${value}`);
      const header = listed[i].tree.match(/^\(fun\.(\d+)\.(\d+) /);
      assert.ok(value.includes(`parameters (${header[1]})`), `${d.name}: ${header[1]} parameters`);
      assert.ok(value.includes(`locals (${header[2] - header[1]})`), `${d.name}: its locals`);
      assert.deepEqual(hover.range.start, lineCol(text, d.at));
    });
    const outline = out[1 + defs.length].result;
    const functions = outline.filter((s) => s.kind === 12);
    assert.deepEqual(
      functions.map((s) => [s.name, s.selectionRange.start]),
      defs.map((d) => [d.name, lineCol(text, d.at)]),
    );
    // Folds: the definitions, and the let and enum forms (each ends at its
    // first ")"), that take more than one line.
    const folds = out[2 + defs.length].result;
    const declarations = [...text.matchAll(/^\((let|enum)\s[^)]*\)/gm)].map((m) => [
      lineCol(text, m.index).line,
      lineCol(text, m.index + m[0].length - 1).line,
    ]);
    const expected = [...functions.map((s) => [s.range.start.line, s.range.end.line]), ...declarations]
      .filter(([first, last]) => last > first)
      .sort((a, b) => a[0] - b[0]);
    assert.deepEqual(folds.map((f) => [f.startLine, f.endLine]), expected);
    for (const s of functions) assert.equal(text.split('\n')[s.range.start.line].slice(s.range.start.character, s.range.start.character + 4), '(def');
  });
}

test('fact.vl: definition, references, slots, built-ins and system calls', () => {
  const file = scratchCopy('examples/fact.vl');
  const text = readFileSync(file, 'utf8');
  const at = (needle, nth = 1, delta = 0) => positionOf(text, needle, nth, delta);
  const factDef = at('(def fact', 1, 5);
  const out = runPlan([
    { op: 'open', file },
    { op: 'request', method: 'textDocument/definition', position: at('(fact (- n 1)', 1, 2) },
    { op: 'request', method: 'textDocument/definition', position: at('(fact n)', 1, 2) },
    { op: 'request', method: 'textDocument/definition', position: at('(* n', 1, 3) },
    { op: 'request', method: 'textDocument/references', position: at('(def fact (n)', 1, 11), params: { context: { includeDeclaration: true } } },
    { op: 'request', method: 'textDocument/references', position: at('(def fact', 1, 6), params: { context: { includeDeclaration: false } } },
    { op: 'request', method: 'textDocument/hover', position: at('(* n', 1, 3) },
    { op: 'request', method: 'textDocument/hover', position: at('(while', 1, 2) },
    { op: 'request', method: 'textDocument/hover', position: at('(sys 2', 1, 5) },
    { op: 'request', method: 'textDocument/hover', position: at('(set i', 1, 2) },
  ]);
  assert.deepEqual(out[1].result[0].range.start, factDef);
  assert.deepEqual(out[2].result[0].range.start, factDef);
  assert.deepEqual(out[3].result[0].range.start, at('(def fact (n)', 1, 11));
  // n of fact: its parameter and three uses; main's own n is another slot.
  const refs = out[4].result.map((r) => r.range.start);
  const factForm = text.slice(text.indexOf('(def fact'), text.indexOf('(def main'));
  const factLine = text.slice(0, text.indexOf('(def fact')).split('\n').length - 1;
  assert.equal(refs.length, [...factForm.matchAll(/[ (]n[ )]/g)].length);
  for (const r of refs) assert.ok(r.line >= factLine && r.line < factLine + factForm.split('\n').length - 1);
  // fact is called twice: once by itself, once by main.
  assert.equal(out[5].result.length, 2);
  assert.match(out[6].result.contents.value, /^\*\*parameter\*\* `n`: slot 1 of `fact`/);
  assert.match(out[7].result.contents.value, /`\(while c body\)`[\s\S]*as long as `c` is not 0/);
  assert.match(out[8].result.contents.value, /`\(sys 2 v\)`[\s\S]*prints the character/);
  assert.match(out[9].result.contents.value, /`\(set x v\)`/);
});

test('globals, constants and undefined names answer with what the compiler made of them', () => {
  const file = scratchCopy('selfhost/compiler.vl');
  const text = readFileSync(file, 'utf8');
  const firstLet = text.match(/^\(let\s+([^\s()]+)/m);
  const enumLine = text.match(/^\(enum (-?\d+) ([^\s()]+) ([^\s()]+)/m);
  const steps = [
    { op: 'open', file },
    { op: 'request', method: 'textDocument/hover', position: positionOf(text, `(enum ${enumLine[1]} ${enumLine[2]} ${enumLine[3]}`, 1, `(enum ${enumLine[1]} ${enumLine[2]} `.length) },
    { op: 'request', method: 'textDocument/hover', position: positionOf(text, `(let ${firstLet[1]}`, 1, 6) },
    { op: 'request', method: 'textDocument/references', position: positionOf(text, `(let ${firstLet[1]}`, 1, 6), params: { context: { includeDeclaration: true } } },
  ];
  const out = runPlan(steps);
  assert.equal(out[1].result.contents.value.startsWith(`**constant** \`${enumLine[3]}\` = ${Number(enumLine[1]) + 1} `), true, out[1].result.contents.value);
  assert.match(out[2].result.contents.value, new RegExp(`^\\*\\*global\\*\\* \`${firstLet[1]}\`: data word \\d+$`));
  // Every use of the global, counted here as whole tokens of the text
  // outside comments and strings.
  const stripped = text.replace(/"[^"]*"/g, (s) => ' '.repeat(s.length)).replace(/;[^\n]*/g, (s) => ' '.repeat(s.length));
  const tokens = [...stripped.matchAll(/[^\s()]+/g)].filter((m) => m[0] === firstLet[1]);
  assert.equal(out[3].result.length, tokens.length);

  // A string literal takes its bytes and a 0 word of the data area before
  // the globals behind it.
  const source = '(def main () () (do (later 1) (sys 99 0) "ab" h (set g 1) m))\n(def later (x) () x)\n(let g h)\n(enum -1 m)\n(def last () () (do h m))\n';
  const scratch = scratchFile('later.vl', source);
  const out2 = runPlan([
    { op: 'open', file: scratch },
    { op: 'request', method: 'textDocument/hover', position: positionOf(source, 'later', 1, 1) },
    { op: 'request', method: 'textDocument/definition', position: positionOf(source, 'later', 1, 1) },
    { op: 'request', method: 'textDocument/hover', position: positionOf(source, '99') },
    { op: 'request', method: 'textDocument/hover', position: positionOf(source, 'h', 3) },
    { op: 'request', method: 'textDocument/hover', position: positionOf(source, 'm', 5) },
    { op: 'request', method: 'textDocument/hover', position: positionOf(source, ' h ', 1, 1) },
  ]);
  assert.match(out2[1].result.contents.value, /`later` is not defined where it stands: it compiles to nil/);
  assert.ok(out2[2].result === undefined || out2[2].result === null || out2[2].result.length === 0);
  assert.match(out2[3].result.contents.value, /system call 99\*\*: no such call/);
  assert.equal(out2[4].result.contents.value, '**global** `h`: data word 4');
  assert.equal(out2[5].result.contents.value, '**constant** `m` = -1 (compiles to `lit.16777215`)');
  // Before its let, h is a name the compiler does not know yet.
  assert.match(out2[6].result.contents.value, /`h` is not defined where it stands/);
  saveArtifact('hover-selfhost.json', out);
});

test('selfhost/compiler.vl: every call of every function is found, and leads to its definition', () => {
  const file = scratchCopy('selfhost/compiler.vl');
  const text = readFileSync(file, 'utf8');
  const defs = definitionsIn(text);
  // The tokens of the text outside strings and comments, read here.
  const blanked = text
    .replace(/"[^"]*"?/g, (s) => ' '.repeat(s.length))
    .replace(/;[^\n]*/g, (s) => ' '.repeat(s.length));
  const tokens = [...blanked.matchAll(/[^\s()]+/g)];
  const steps = [{ op: 'open', file }];
  for (const d of defs) {
    steps.push({ op: 'request', method: 'textDocument/references', position: lineCol(text, d.at), params: { context: { includeDeclaration: false } } });
  }
  const out = runPlan(steps);
  const firstUse = [];
  defs.forEach((d, i) => {
    const uses = tokens.filter((t) => t[0] === d.name && t.index > d.at);
    const found = out[1 + i].result ?? [];
    assert.deepEqual(
      found.map((r) => r.range.start),
      uses.map((t) => lineCol(text, t.index)),
      `the calls of ${d.name}`,
    );
    if (found.length) firstUse.push({ def: d, use: found[0].range.start });
  });
  assert.ok(firstUse.length > defs.length / 2, 'most functions are called');
  const definitions = runPlan([
    { op: 'open', file },
    ...firstUse.map((f) => ({ op: 'request', method: 'textDocument/definition', position: f.use })),
    { op: 'request', method: 'textDocument/completion', position: lineCol(text, defs[defs.length - 1].at) },
  ]);
  firstUse.forEach((f, i) => {
    assert.deepEqual(definitions[1 + i].result.map((r) => r.range.start), [lineCol(text, f.def.at)], f.def.name);
  });
  const labels = definitions[1 + firstUse.length].result.map((c) => c.label);
  for (const d of defs.slice(0, -1)) assert.ok(labels.includes(d.name), `${d.name} is offered before the last definition`);
});
