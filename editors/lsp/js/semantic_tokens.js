// Semantic tokens: each declaration and use coloured by what the compiler
// made of it. The legend's types and modifiers are the protocol's own.

const TYPES = ['function', 'parameter', 'variable', 'enumMember', 'keyword', 'number'];
const MODIFIERS = ['declaration', 'static', 'readonly', 'defaultLibrary'];
const LEGEND = { tokenTypes: TYPES, tokenModifiers: MODIFIERS };

const OF_KIND = {
  function: ['function', []],
  parameter: ['parameter', []],
  local: ['variable', []],
  global: ['variable', ['static']],
  constant: ['enumMember', ['readonly']],
  builtin: ['keyword', ['defaultLibrary']],
  sys: ['number', ['defaultLibrary']],
};

function semanticTokens(analysis) {
  const map = analysis.map;
  const data = [];
  let line = 0;
  let character = 0;
  for (const n of analysis.names) {
    const style = OF_KIND[n.kind];
    if (!style) continue;
    const { start, end } = map.range(n.span);
    if (end.line !== start.line) continue;
    let modifiers = 0;
    for (const m of style[1]) modifiers |= 1 << MODIFIERS.indexOf(m);
    if (n.declares) modifiers |= 1;
    const deltaLine = start.line - line;
    const deltaStart = deltaLine === 0 ? start.character - character : start.character;
    if (deltaLine === 0 && deltaStart < 0) continue;
    data.push(deltaLine, deltaStart, end.character - start.character, TYPES.indexOf(style[0]), modifiers);
    line = start.line;
    character = start.character;
  }
  return { data };
}

module.exports = { semanticTokens, LEGEND };
