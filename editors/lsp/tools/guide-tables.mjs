// Reads the language guide's tables of operators, access forms and system
// calls: each row's first cell holds one or more forms in backquotes, such
// as `(+ a b)` or `(sys 1 v)`, and the other cells say what the form does.
// Returns { names: {NAME: [{form, text}]}, sys: {N: {form, text}} }. Each
// row describes one name, so that hover says of a name only its own.

function cells(line) {
  return line.split('|').slice(1, -1).map((c) => c.trim());
}

function sectionRows(markdown, heading) {
  const lines = markdown.split('\n');
  const start = lines.findIndex((l) => l.trim() === heading);
  if (start < 0) throw new Error(`the language guide has no section "${heading}"`);
  const rows = [];
  let header = null;
  for (let i = start + 1; i < lines.length && !/^#{1,3} /.test(lines[i]); i++) {
    const line = lines[i].trim();
    if (!line.startsWith('|')) {
      if (header && rows.length) break;
      continue;
    }
    if (/^\|[\s|:-]+\|$/.test(line)) continue;
    if (!header) header = cells(line);
    else rows.push({ header, cells: cells(line) });
  }
  return rows;
}

export function builtinDocs(markdown) {
  const names = {};
  const sys = {};
  const add = (row) => {
    const forms = [...row.cells[0].matchAll(/`(\([^`]*\))`/g)].map((m) => m[1]);
    // Hover shows a name's rows: a row that several names share would say
    // of each what belongs to the others.
    const heads = new Set(forms.map((f) => f.slice(1, -1).trim().split(/\s+/)[0]));
    if (heads.size > 1) throw new Error(`a row of the language guide describes ${[...heads].join(' ')} at once: give each its own row`);
    const text = row.cells.slice(1).map((c, i) => `${row.header[i + 1]}: ${c}`).join('\n\n');
    for (const form of forms) {
      const words = form.slice(1, -1).trim().split(/\s+/);
      if (words[0] === 'sys' && /^\d+$/.test(words[1])) {
        sys[words[1]] = { form, text };
      } else {
        (names[words[0]] ??= []).push({ form, text });
      }
    }
  };
  for (const heading of ['### Operators', '### Access forms', '## System calls']) {
    const rows = sectionRows(markdown, heading);
    if (rows.length === 0) throw new Error(`no table under "${heading}" in the language guide`);
    rows.forEach(add);
  }
  return { names, sys };
}
