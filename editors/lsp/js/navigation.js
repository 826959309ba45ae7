// Definitions, references, renames, the outline and folding, all read from
// the declarations and uses of one compile. Names have no scopes, so a
// rename that would bring a second name into the one symbol table under a
// spelling it already holds is refused, with what that spelling already is.
const { NAMED, counted } = require('./analysis.js');

function locations(analysis, uri, names) {
  return names.map((n) => ({ uri, range: analysis.map.range(n.span) }));
}

function definitionAt(analysis, uri, offset) {
  const name = analysis.nameAt(offset);
  if (!name || !NAMED.has(name.kind)) return null;
  const decl = analysis.declaration(name.declaration);
  return decl ? locations(analysis, uri, [decl]) : null;
}

function referencesAt(analysis, uri, offset, includeDeclaration) {
  const name = analysis.nameAt(offset);
  if (!name || !NAMED.has(name.kind) || name.declaration < 0) return null;
  return locations(
    analysis,
    uri,
    analysis.references(name.declaration).filter((n) => includeDeclaration || !n.declares),
  );
}

const KIND_TEXT = {
  2: 'a parameter or local',
  3: 'a function',
  4: 'a built-in operator',
  5: 'a built-in access form',
  6: 'the built-in system call form',
  7: 'a name already used in the source',
  8: 'a global',
  10: 'an enum constant',
};

// Why `text` cannot be a name the compiler keeps apart from all others, or
// null when it can.
function invalidName(analysis, text) {
  const bytes = new TextEncoder().encode(text);
  if (bytes.length === 0) return 'a name cannot be empty';
  if (bytes.length > 31) return `a name holds at most 31 bytes (this one has ${bytes.length})`;
  if (/[\s()\0]/.test(text)) return 'a name cannot hold a blank, a parenthesis or a NUL byte';
  if (text[0] === '"' || text[0] === ';') return 'a name cannot begin with a double quote or a semicolon';
  if (bytes[0] === 127 || bytes[0] === 255) return 'a name cannot begin with byte 127 or 255';
  if (/^-?[0-9]*$/.test(text)) return `${text} would be read as a number`;
  const existing = analysis.symbolNamed(text);
  if (existing) {
    return `${text} is already in the symbol table as ${KIND_TEXT[existing.kind] ?? 'a name'}; names have no scopes, so the two would become one`;
  }
  return null;
}

function renameTarget(analysis, offset) {
  const name = analysis.nameAt(offset);
  if (!name) return { error: 'no name here' };
  if (!NAMED.has(name.kind)) {
    if (name.kind === 'builtin' || name.kind === 'sys') return { error: `${name.name} is built into the language` };
    return { error: `${name.name} is not declared where it stands` };
  }
  if (name.declaration < 0) return { error: `${name.name} has no declaration to rename` };
  return { name };
}

// What a compile made, with every call named by its callee instead of its
// symbol number (numbers shift when a name is split from its spelling) and
// the renamed name spelled as before.
function compiledShape(result, from, to) {
  const spell = (name) => (name === to ? from : name);
  const trees = result.functions.map(
    (f) => `${spell(f.name)} ${f.tree.replace(/call\.(\d+) /g, (_, n) => `call.${spell(result.symbols[Number(n)]?.name ?? n)} `)}`,
  );
  const error = result.error ? `${result.error.message} ${result.error.line}` : '';
  return JSON.stringify({ trees, error });
}

// The document's bytes with `spans` replaced by `text`.
function replaced(bytes, spans, text) {
  const insert = new TextEncoder().encode(text);
  const parts = [];
  let at = 0;
  for (const [start, end] of [...spans].sort((a, b) => a[0] - b[0])) {
    parts.push(bytes.subarray(at, start), insert);
    at = end;
  }
  parts.push(bytes.subarray(at));
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let k = 0;
  for (const p of parts) {
    out.set(p, k);
    k += p.length;
  }
  return out;
}

function renameEdits(analysis, uri, offset, newName) {
  const target = renameTarget(analysis, offset);
  if (target.error) return target;
  const oldName = target.name.name;
  const reason = invalidName(analysis, newName);
  if (reason) return { error: `cannot rename ${oldName} to ${newName}: ${reason}` };
  const names = analysis.references(target.name.declaration);
  // The renamed document must compile to the same trees, and stop at the
  // same error if it stops.
  const after = analysis.core.analyze(replaced(analysis.map.bytes, names.map((n) => n.span), newName));
  if (compiledShape(after, oldName, newName) !== compiledShape(analysis.result, oldName, oldName)) {
    return { error: `cannot rename ${oldName} to ${newName}: the program would compile differently` };
  }
  const edits = names.map((n) => ({ range: analysis.map.range(n.span), newText: newName }));
  return { edit: { changes: { [uri]: edits } } };
}

const SYMBOL = { Function: 12, Variable: 13, Constant: 14, EnumMember: 22 };

function documentSymbols(analysis) {
  const r = analysis.result;
  const map = analysis.map;
  const symbols = r.functions.map((fn, index) => ({
    name: fn.name,
    detail: `${counted(fn.args, 'parameter')}, ${counted(fn.slotCount, 'slot')}`,
    kind: SYMBOL.Function,
    range: map.range(fn.form),
    selectionRange: map.range(fn.nameSpan),
    children: analysis.slotsOf(index).map((s) => ({
      name: s.name,
      detail: `${s.kind} slot ${s.value}`,
      kind: SYMBOL.Variable,
      range: map.range(s.span),
      selectionRange: map.range(s.span),
    })),
  }));
  for (const d of r.declarations) {
    if (d.kind !== 'global' && d.kind !== 'constant') continue;
    symbols.push({
      name: d.name,
      detail: d.kind === 'global' ? `global, data word ${d.value}` : `constant ${d.value}`,
      kind: d.kind === 'global' ? SYMBOL.Variable : SYMBOL.EnumMember,
      range: map.range(d.span),
      selectionRange: map.range(d.span),
    });
  }
  return symbols.sort((a, b) => a.range.start.line - b.range.start.line || a.range.start.character - b.range.start.character);
}

// The byte span of the let or enum form that declares `decl`: from the "("
// before its keyword to the first ")" after it, which ends such a form.
function declaringForm(tokens, decl) {
  const at = tokens.findIndex((t) => t[0] === decl.span[0]);
  if (at < 0) return null;
  let open = at - 1;
  while (open >= 0 && tokens[open][2] !== '(') open--;
  let close = at + 1;
  while (close < tokens.length && tokens[close][2] !== ')') close++;
  if (open < 0 || close >= tokens.length) return null;
  return [tokens[open][0], tokens[close][1]];
}

function foldingRanges(analysis) {
  const map = analysis.map;
  const forms = analysis.result.functions.map((fn) => fn.form);
  const seen = new Set();
  for (const d of analysis.result.declarations) {
    if (d.kind !== 'global' && d.kind !== 'constant') continue;
    const form = declaringForm(analysis.result.tokens, d);
    if (form && !seen.has(form[0])) {
      seen.add(form[0]);
      forms.push(form);
    }
  }
  const ranges = [];
  for (const form of forms.sort((a, b) => a[0] - b[0])) {
    const { start, end } = map.range(form);
    if (end.line > start.line) ranges.push({ startLine: start.line, endLine: end.line });
  }
  return ranges;
}

module.exports = { definitionAt, referencesAt, renameTarget, renameEdits, documentSymbols, foldingRanges, invalidName };
