// Checks the TextMate grammar of editors/vscode through the page's own
// interpreter of it (web/js/textmate.js): sample lines must get the scopes
// meant for each of their words. Run by .ci/docs with node alone (no npm
// packages): the interpreter is loaded with the grammar put in place of its
// import, which the page's bundler resolves, and with each scope kept whole
// where the page keeps its first two parts as a class.
//
//   node web/tools/check-grammar.mjs [grammar.json]
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const grammarPath = process.argv[2] || join(root, 'editors/vscode/syntaxes/varlok.tmLanguage.json');
const source = readFileSync(join(root, 'web/js/textmate.js'), 'utf8');
const importLine = /^import grammar from .*$/m;
if (!importLine.test(source)) throw new Error('web/js/textmate.js no longer imports the grammar as expected');
const classOfScope = /^export function classOf\(scope\) \{$[^}]*^\}$/m;
if (!classOfScope.test(source)) throw new Error('web/js/textmate.js no longer names classes as expected');
const grammar = readFileSync(grammarPath, 'utf8');
JSON.parse(grammar);
const checked = source.replace(importLine, `const grammar = ${grammar};`)
  .replace(classOfScope, 'export function classOf(scope) {\n  return scope;\n}');
const { textmateMode } = await import('data:text/javascript,' + encodeURIComponent(checked));

// The class of every character of one line, as the editor's stream
// tokenizer hands them out.
function classes(line) {
  const out = new Array(line.length).fill(null);
  const state = textmateMode.startState();
  const stream = {
    string: line,
    pos: 0,
    next() { return this.string[this.pos++]; },
    skipToEnd() { this.pos = this.string.length; },
  };
  while (stream.pos < line.length) {
    const from = stream.pos;
    const cls = textmateMode.token(stream, state);
    if (stream.pos <= from) throw new Error(`the tokenizer does not move on at ${from} of ${JSON.stringify(line)}`);
    out.fill(cls, from, stream.pos);
  }
  return out;
}

let failures = 0;
function check(line, word, scope, nth = 0) {
  let start = -1;
  for (let i = 0; i <= nth; i++) start = line.indexOf(word, start + 1);
  const expected = scope;
  const got = classes(line).slice(start, start + word.length);
  if (got.some((c) => c !== expected)) {
    console.error(`grammar: ${JSON.stringify(word)} in ${JSON.stringify(line)} gets ${JSON.stringify(got)}, expected ${expected}`);
    failures++;
  }
}

const line = '(def a-b (x) (y) (do (set y "a (b) ; c") (sys 1 (- x -5)) (f<=g 2))) ; note';
check(line, 'def', 'keyword.other.def.varlok');
check(line, 'a-b', 'entity.name.function.varlok');
check(line, 'do', 'keyword.control.varlok');
check(line, 'set', 'keyword.other.access.varlok');
check(line, '"a (b) ; c"', 'string.quoted.double.varlok');
check(line, 'sys', 'support.function.system-call.varlok');
check(line, '1', 'constant.numeric.integer.varlok');
check(line, '-', 'keyword.operator.varlok', 1);
check(line, '-5', 'constant.numeric.integer.varlok');
check(line, 'f<=g', null);
check(line, '; note', 'comment.line.semicolon.varlok');
check('(let x;y z)', 'x;y', null);
check('(enum 0 do1 red)', 'enum', 'keyword.other.declaration.varlok');
check('(enum 0 do1 red)', 'do1', null);
if (failures) process.exit(1);
console.log('TextMate grammar colours the sample lines as intended (web/js/textmate.js)');
