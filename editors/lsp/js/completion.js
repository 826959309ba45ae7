// Completion: the names declared before the cursor (functions, globals,
// constants, the parameters and locals of the function it stands in), the
// built-in names, the top-level keywords, and after `sys` the numbers of the
// system calls.
const { GUIDE } = require('./hover.js');

const ITEM = { Function: 3, Variable: 6, Keyword: 14, Constant: 21, Operator: 24, EnumMember: 20, Value: 12 };
const BUILTINS = ['if', 'while', 'set', 'setv', 'do', 'new', '+', '-', '=', '*', '/', '<', '>', 'vec', 'sys', '&', '>>', '<<'];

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
    if (d.kind === 'function') add(d.name, ITEM.Function, `function, ${r.functions[d.function].args} parameters`);
    else if (d.kind === 'global') add(d.name, ITEM.Variable, `global, data word ${d.value}`);
    else if (d.kind === 'constant') add(d.name, ITEM.EnumMember, `constant ${d.value}`);
  }
  for (const b of BUILTINS) {
    const rows = GUIDE.names[b];
    add(b, /^[a-z]/.test(b) ? ITEM.Keyword : ITEM.Operator, rows ? rows[0].form : b === 'sys' ? '(sys N arg)' : b);
  }
  if (before && map.text([before[0], before[1]]) === '(' && here < 0) {
    for (const k of ['def', 'let', 'enum']) add(k, ITEM.Keyword, 'top-level form');
  }
  return [...items.values()];
}

module.exports = { completionsAt, BUILTINS };
