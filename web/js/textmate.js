// Colours from the language's TextMate grammar (editors/vscode): a small
// interpreter of the grammar's rules for the editor's stream tokenizer.
//
// The grammar's top-level patterns are tried at each position in order; the
// first that matches there wins ("match" rules, with "captures" giving parts
// of a match their own scopes, and "begin"/"end" rules that may span lines).
// A scope name becomes a token class by its first two parts:
// "keyword.control.varlok" is the class "tm-keyword-control".
import grammar from '../../editors/vscode/syntaxes/varlok.tmLanguage.json';

function flatten(patterns, out) {
  for (const p of patterns) {
    if (p.include) flatten([grammar.repository[p.include.slice(1)]], out);
    else if (p.patterns) flatten(p.patterns, out);
    else out.push(p);
  }
  return out;
}

export function classOf(scope) {
  return 'tm-' + scope.split('.').slice(0, 2).join('-');
}

// A line of the editor ends only at a line feed, as in the grammar's own
// engine, so '.' matches a carriage return there too ('s').
const rules = flatten(grammar.patterns, []).map((rule) => ({
  match: rule.match ? new RegExp(rule.match, 'yus') : null,
  begin: rule.begin ? new RegExp(rule.begin, 'yus') : null,
  end: rule.end ? new RegExp(rule.end, 'gus') : null,
  name: rule.name ? classOf(rule.name) : null,
  captures: rule.captures
    ? Object.fromEntries(Object.entries(rule.captures).map(([k, v]) => [k, classOf(v.name)]))
    : null,
}));

// Every class the grammar can produce.
export const tokenClasses = [...new Set(rules.flatMap((r) => [r.name, ...Object.values(r.captures || {})]).filter(Boolean))];

// Capture groups' positions: the match is re-run group by group, which is
// exact for this grammar's captures (consecutive groups with optional gaps).
function captureSpans(rule, line, start, m) {
  const spans = [];
  let pos = start;
  for (let g = 1; g < m.length; g++) {
    if (m[g] === undefined) continue;
    const at = line.indexOf(m[g], pos);
    if (rule.captures[g]) spans.push({ from: at, to: at + m[g].length, cls: rule.captures[g] });
    pos = at + m[g].length;
  }
  return spans;
}

// A tokenizer for StreamLanguage: state {open: rule index or -1, queue}.
function token(stream, state) {
  const line = stream.string;
  if (state.queue.length) {
    const span = state.queue.shift();
    if (span.from > stream.pos) {
      stream.pos = span.from;
      state.queue.unshift(span);
      return null;
    }
    stream.pos = span.to;
    return span.cls;
  }
  if (state.open >= 0) {
    const rule = rules[state.open];
    rule.end.lastIndex = stream.pos;
    const m = rule.end.exec(line);
    if (m) {
      stream.pos = m.index + m[0].length;
      state.open = -1;
    } else {
      stream.skipToEnd();
    }
    return rule.name;
  }
  for (let i = 0; i < rules.length; i++) {
    const rule = rules[i];
    const re = rule.match || rule.begin;
    re.lastIndex = stream.pos;
    const m = re.exec(line);
    if (!m || m[0].length === 0) continue;
    if (rule.begin) {
      stream.pos += m[0].length;
      state.open = i;
      return rule.name;
    }
    if (rule.captures) {
      state.queue = captureSpans(rule, line, stream.pos, m);
      if (state.queue.length === 0) {
        stream.pos += m[0].length;
        return rule.name;
      }
      return token(stream, state);
    }
    stream.pos += m[0].length;
    return rule.name;
  }
  stream.next();
  return null;
}

export const textmateMode = {
  name: 'varlok',
  startState: () => ({ open: -1, queue: [] }),
  copyState: (s) => ({ open: s.open, queue: s.queue.slice() }),
  token,
};
