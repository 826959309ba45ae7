// One compile of a document and the questions the editor asks of it: what
// stands at a byte offset, the declaration a name refers to, and every
// place that refers to a declaration. All of it comes from the core's
// description of the compile; nothing here reads the language itself.
const { TextMap } = require('./text_map.js');

// The kinds a use or declaration can have (editors/lsp/src/occurrences.h).
const NAMED = new Set(['function', 'parameter', 'local', 'global', 'constant']);

// A fault of the core (a trap of the WebAssembly module) becomes a
// diagnostic on the first line instead of ending the server.
function analyzeOrFail(core, bytes) {
  try {
    return core.analyze(bytes);
  } catch (e) {
    return {
      status: -1,
      listing: '',
      error: { message: `the language server's compiler core failed: ${e.message}`, line: 1, start: 0, end: 0 },
      symbols: [],
      functions: [],
      declarations: [],
      uses: [],
      tokens: [],
    };
  }
}

class Analysis {
  constructor(core, document) {
    this.core = core;
    this.map = new TextMap(document);
    this.result = analyzeOrFail(core, this.map.bytes);
    const r = this.result;
    // Declarations and uses in one list, each with the declaration it names.
    this.names = [
      ...r.declarations.map((d, i) => ({ ...d, declaration: i, declares: true })),
      ...r.uses.map((u) => ({ ...u, declares: false })),
    ].sort((a, b) => a.span[0] - b.span[0]);
  }

  // The declaration or use at `offset`, or just before it (a cursor right
  // behind a name).
  nameAt(offset) {
    let behind = null;
    for (const n of this.names) {
      if (n.span[0] <= offset && offset < n.span[1]) return n;
      if (n.span[1] === offset) behind = n;
    }
    return behind;
  }

  tokenAt(offset) {
    return this.result.tokens.find((t) => t[0] <= offset && offset <= t[1]) ?? null;
  }

  declaration(index) {
    return index >= 0 ? this.result.declarations[index] : null;
  }

  // The declaration and every use of it, in source order.
  references(index) {
    return this.names.filter((n) => n.declaration === index && NAMED.has(n.kind));
  }

  functionOf(index) {
    return index >= 0 ? this.result.functions[index] : null;
  }

  // The parameters and locals of function `index`, in slot order.
  slotsOf(index) {
    return this.result.declarations.filter(
      (d) => d.function === index && (d.kind === 'parameter' || d.kind === 'local'),
    );
  }

  // The function whose form holds `offset`, or -1.
  functionAt(offset) {
    return this.result.functions.findIndex((f) => f.form[0] <= offset && offset < f.form[1]);
  }

  symbolNamed(name) {
    return this.result.symbols.find((s) => s.name === name) ?? null;
  }
}

// "1 parameter", "2 parameters".
function counted(n, word) {
  return `${n} ${word}${n === 1 ? '' : 's'}`;
}

module.exports = { Analysis, NAMED, counted };
