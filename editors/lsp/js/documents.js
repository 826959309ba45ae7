// The open documents, kept in step with the client's copies through the
// protocol's open, change and close notifications.
//
// Lines end at LF only; a CR is a character of its line, before the LF of a
// CR LF pair or anywhere else. That is how the client editors count (Neovim
// keeps the CRs of a file with mixed line ends in its lines, and points
// between a CR and its LF to delete the CR; VS Code makes a document's line
// ends one kind on opening, with no lone CR), and how the compiler counts
// lines. Positions count UTF-16 code units. A character past the end of a
// line stands for the end of the line before its line end, CR LF being
// one line end there.
//
// A notification that lacks what it must hold is reported through `log` and
// changes nothing.

class Document {
  constructor(uri, languageId, version, text) {
    this.uri = uri;
    this.languageId = languageId;
    this.version = version;
    this.setText(text);
  }

  setText(text) {
    this.text = text;
    this.lineStarts = [0];
    for (let i = text.indexOf('\n'); i >= 0; i = text.indexOf('\n', i + 1)) this.lineStarts.push(i + 1);
  }

  getText() {
    return this.text;
  }

  get lineCount() {
    return this.lineStarts.length;
  }

  // The end of line `line`: the index of its LF, or the end of the text.
  lineEnd(line) {
    return line + 1 < this.lineStarts.length ? this.lineStarts[line + 1] - 1 : this.text.length;
  }

  offsetAt({ line, character }) {
    if (line >= this.lineStarts.length) return this.text.length;
    if (line < 0) return 0;
    const start = this.lineStarts[line];
    const end = this.lineEnd(line);
    if (character <= 0) return start;
    if (start + character <= end) return start + character;
    return end > start && this.text.charCodeAt(end - 1) === 13 && end < this.text.length ? end - 1 : end;
  }

  positionAt(offset) {
    const at = Math.max(0, Math.min(offset, this.text.length));
    let low = 0;
    let high = this.lineStarts.length - 1;
    while (low < high) {
      const mid = (low + high + 1) >> 1;
      if (this.lineStarts[mid] <= at) low = mid;
      else high = mid - 1;
    }
    return { line: low, character: at - this.lineStarts[low] };
  }

  // The document after one entry of a didChange's contentChanges (checked
  // before); a document once made does not change, so that what was
  // compiled of it stays true of it.
  changed(change, version) {
    if (!change.range) return new Document(this.uri, this.languageId, version, change.text);
    const start = this.offsetAt(change.range.start);
    const end = Math.max(start, this.offsetAt(change.range.end));
    return new Document(this.uri, this.languageId, version, this.text.slice(0, start) + change.text + this.text.slice(end));
  }
}

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const isCount = (v) => Number.isSafeInteger(v) && v >= 0;
const isPosition = (p) => isObject(p) && isCount(p.line) && isCount(p.character);

// Why a contentChanges entry cannot be applied, or null.
function changeFault(change) {
  if (!isObject(change)) return 'a change that is no object';
  if (typeof change.text !== 'string') return 'a change without its text';
  if (change.range === undefined) return null;
  if (!isObject(change.range) || !isPosition(change.range.start) || !isPosition(change.range.end)) {
    return 'a change whose range is no pair of positions';
  }
  const { start, end } = change.range;
  if (end.line < start.line || (end.line === start.line && end.character < start.character)) {
    return 'a change whose range ends before it starts';
  }
  return null;
}

class Documents {
  // onChange(document) after an open or a change, onClose(uri), and
  // log(message) for what is refused.
  constructor({ onChange, onClose, log }) {
    this.map = new Map();
    this.onChange = onChange;
    this.onClose = onClose;
    this.log = log;
  }

  get(uri) {
    return this.map.get(uri);
  }

  // The document that a request's params name, or undefined.
  of(params) {
    const uri = params?.textDocument?.uri;
    return typeof uri === 'string' ? this.map.get(uri) : undefined;
  }

  refuse(what, params) {
    const uri = params?.textDocument?.uri;
    this.log(`${what}${typeof uri === 'string' ? ` (${uri})` : ''}: ignored`);
  }

  open(params) {
    const d = params?.textDocument;
    if (!isObject(d) || typeof d.uri !== 'string') return this.refuse('a didOpen without a document uri', params);
    if (typeof d.text !== 'string') return this.refuse('a didOpen without the text of the document', params);
    const version = Number.isSafeInteger(d.version) ? d.version : 0;
    const document = new Document(d.uri, typeof d.languageId === 'string' ? d.languageId : '', version, d.text);
    this.map.set(d.uri, document);
    this.onChange(document);
  }

  change(params) {
    let document = this.of(params);
    if (!document) return this.refuse('a didChange of a document that is not open', params);
    const changes = params.contentChanges;
    if (!Array.isArray(changes)) return this.refuse('a didChange without a list of changes', params);
    const given = params.textDocument.version;
    const version = Number.isSafeInteger(given) ? given : document.version + 1;
    for (const [i, change] of changes.entries()) {
      const fault = changeFault(change);
      if (fault) {
        // The changes before it are applied; the client's copy and this one
        // part here until the next change of the whole text.
        this.refuse(`a didChange with ${fault} at ${i}`, params);
        break;
      }
      document = document.changed(change, version);
    }
    if (document.version !== version) document = document.changed({ text: document.text }, version);
    this.map.set(document.uri, document);
    this.onChange(document);
  }

  close(params) {
    const document = this.of(params);
    if (!document) return this.refuse('a didClose of a document that is not open', params);
    this.map.delete(document.uri);
    this.onClose(document.uri);
  }

  listen(connection) {
    connection.onDidOpenTextDocument((params) => this.open(params));
    connection.onDidChangeTextDocument((params) => this.change(params));
    connection.onDidCloseTextDocument((params) => this.close(params));
  }
}

module.exports = { Document, Documents };
