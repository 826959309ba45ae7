// What hover shows for the name under the cursor: a function's slots and its
// tree as the listing prints it, a slot's number, a global's data word, a
// constant's value, and for built-in names and system call numbers what the
// language guide says of them (its tables, read when the server is built).

/* global VARLOK_GUIDE */
const GUIDE = typeof VARLOK_GUIDE !== 'undefined' ? VARLOK_GUIDE : { names: {}, sys: {} };

function code(text) {
  return `\`${text}\``;
}

function slotLines(analysis, functionIndex) {
  const fn = analysis.functionOf(functionIndex);
  const slots = analysis.slotsOf(functionIndex);
  const params = slots.filter((s) => s.kind === 'parameter').map((s) => `${code(s.name)} slot ${s.value}`);
  const locals = slots.filter((s) => s.kind === 'local').map((s) => `${code(s.name)} slot ${s.value}`);
  return [
    `parameters (${fn.args}): ${params.length ? params.join(', ') : 'none'}`,
    `locals (${fn.slotCount - fn.args}): ${locals.length ? locals.join(', ') : 'none'}`,
  ];
}

function functionHover(analysis, functionIndex) {
  const fn = analysis.functionOf(functionIndex);
  return [
    `**function** ${code(fn.name)}: symbol ${fn.symbol}, definition pair ${fn.pair}`,
    '',
    ...slotLines(analysis, functionIndex).map((l) => `- ${l}`),
    '',
    '```',
    fn.name,
    fn.tree,
    '```',
  ].join('\n');
}

function slotHover(analysis, name) {
  const decl = analysis.declaration(name.declaration);
  const slot = name.declares ? name.value : name.operand;
  const owner = decl ? analysis.functionOf(decl.function) : null;
  const here = analysis.functionOf(name.function);
  let text = `**${name.kind}** ${code(name.name)}: slot ${slot}`;
  if (owner) text += ` of ${code(owner.name)}`;
  if (!name.declares && owner && here && here !== owner) {
    text += `\n\n${code(name.name)} is not declared in ${code(here.name)}: this reads slot ${slot} of ${code(here.name)}'s frame`;
  }
  return text;
}

function builtinHover(name) {
  if (name === 'sys') {
    const calls = Object.entries(GUIDE.sys).map(([n, d]) => `- ${code(d.form)}: ${d.text.split('\n')[0]}`);
    return ['**system call** `(sys N arg)`', '', ...calls].join('\n');
  }
  const rows = GUIDE.names[name];
  if (!rows) return `**built-in** ${code(name)}`;
  return rows.map((r) => `**built-in** ${code(r.form)}\n\n${r.text}`).join('\n\n---\n\n');
}

function sysHover(number) {
  const d = GUIDE.sys[String(number)];
  if (!d) return `**system call ${number}**: no such call; running it stops the program with \`error: undef sys\``;
  return `**system call** ${code(d.form)}\n\n${d.text}`;
}

function hoverText(analysis, name) {
  switch (name.kind) {
    case 'function': {
      const decl = analysis.declaration(name.declaration);
      return decl ? functionHover(analysis, decl.function) : `**function** ${code(name.name)}`;
    }
    case 'parameter':
    case 'local':
      return slotHover(analysis, name);
    case 'global': {
      const decl = analysis.declaration(name.declaration);
      return `**global** ${code(name.name)}: data word ${decl ? decl.value : name.operand}`;
    }
    case 'constant': {
      const decl = analysis.declaration(name.declaration);
      const value = decl ? decl.value : name.operand;
      return `**constant** ${code(name.name)} = ${value} (compiles to ${code(`lit.${value & 0xffffff}`)})`;
    }
    case 'builtin':
      return builtinHover(name.name);
    case 'sys':
      return sysHover(name.operand);
    case 'undefined':
      return `${code(name.name)} is not defined where it stands: it compiles to nil`;
    default:
      return null;
  }
}

function hoverAt(analysis, offset) {
  const name = analysis.nameAt(offset);
  if (!name) return null;
  const text = hoverText(analysis, name);
  if (!text) return null;
  return { contents: { kind: 'markdown', value: text }, range: analysis.map.range(name.span) };
}

module.exports = { hoverAt, GUIDE };
