// Byte offsets of a document's UTF-8 bytes, as the compiler counts them, and
// the protocol's positions (lines and UTF-16 code units). The bytes are
// those of the document's text as the file holds it: line ends, carriage
// returns included, stay as they are.

class TextMap {
  constructor(document) {
    this.document = document;
    const text = document.getText();
    this.bytes = new TextEncoder().encode(text);
    // For every byte offset, the UTF-16 offset of the character it is in.
    const toText = new Uint32Array(this.bytes.length + 1);
    const toBytes = new Uint32Array(text.length + 1);
    let b = 0;
    for (let i = 0; i < text.length; i++) {
      toBytes[i] = b;
      const c = text.codePointAt(i);
      const n = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
      for (let k = 0; k < n; k++) toText[b + k] = i;
      b += n;
      if (c >= 0x10000) toBytes[++i] = b - n;
    }
    toText[b] = text.length;
    toBytes[text.length] = b;
    this.toText = toText;
    this.toBytes = toBytes;
    // Where each line begins, counted by newline bytes as the compiler does.
    this.lineStarts = [0];
    for (let i = 0; i < this.bytes.length; i++) if (this.bytes[i] === 10) this.lineStarts.push(i + 1);
  }

  clampByte(offset) {
    return Math.max(0, Math.min(offset, this.bytes.length));
  }

  position(byteOffset) {
    return this.document.positionAt(this.toText[this.clampByte(byteOffset)]);
  }

  range([start, end]) {
    return { start: this.position(start), end: this.position(end) };
  }

  byteAt(position) {
    return this.toBytes[this.document.offsetAt(position)];
  }

  // The bytes of the compiler's line N (from 1), its newline left out.
  lineRange(line) {
    const index = Math.max(0, Math.min(line, this.lineStarts.length) - 1);
    const start = this.lineStarts[index];
    let end = index + 1 < this.lineStarts.length ? this.lineStarts[index + 1] - 1 : this.bytes.length;
    if (end < start) end = start;
    return [start, end];
  }

  text([start, end]) {
    return new TextDecoder().decode(this.bytes.subarray(start, end));
  }
}

module.exports = { TextMap };
