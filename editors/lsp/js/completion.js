// Completion: the names declared before the cursor (functions, globals,
// constants, the parameters and locals of the function it stands in), the
// built-in names as the compiler's symbol table holds them, the top-level
// keywords, and after `sys` the numbers of the system calls.
const { GUIDE } = require('./hover.js');
const { counted } = require('./analysis.js');

const ITEM = { Function: 3, Variable: 6, Keyword: 14, Constant: 21, Operator: 24, EnumMember: 20, Value: 12 };

// The token that ends before the cursor's word: where the cursor is in a
// token, the token before that one.
function previousToken(analysis, offset) {
  let previous = null;
  for (const t of analysis.result.tokens) {
    if (t[1] > offset || (t[0] < offset && t[1] === offset && t[2] === 't')) break;
    previous = t;
  }
  return previous;
}

function completionsAt(analysis, offset) {
  const map = analysis.map;
  const before = previousToken(analysis, offset);
  if (before && map.text([before[0], before[1]]) === 'sys') {
    return Object.entries(GUIDE.sys).map(([n, d]) => ({
      label: n,
      kind: ITEM.Value,
      detail: d.form,
      documentation: d.text,
    }));
  }
  const items = new Map();
  const add = (label, kind, detail) => {
    if (!items.has(label)) items.set(label, { label, kind, detail });
  };
  const r = analysis.result;
  const here = analysis.functionAt(offset);
  if (here >= 0) {
    for (const s of analysis.slotsOf(here)) add(s.name, ITEM.Variable, `${s.kind} slot ${s.value}`);
  }
  for (const d of r.declarations) {
    if (d.span[0] >= offset) continue;
    if (d.kind === 'function') add(d.name, ITEM.Function, `function, ${counted(r.functions[d.function].args, 'parameter')}`);
    else if (d.kind === 'global') add(d.name, ITEM.Variable, `global, data word ${d.value}`);
    else if (d.kind === 'constant') add(d.name, ITEM.EnumMember, `constant ${d.value}`);
  }
  for (const { name } of analysis.core.builtins) {
    const rows = GUIDE.names[name];
    add(name, /^[a-z]/.test(name) ? ITEM.Keyword : ITEM.Operator, rows ? rows[0].form : name === 'sys' ? '(sys N arg)' : name);
  }
  if (before && map.text([before[0], before[1]]) === '(' && here < 0) {
    for (const k of ['def', 'let', 'enum']) add(k, ITEM.Keyword, 'top-level form');
  }
  return [...items.values()];
}

module.exports = { completionsAt };
