// The protocol's frames read from a byte stream: a header block of
// "Name: value" lines with a Content-Length, an empty line, then that many
// bytes of JSON. Whatever cannot be read is reported and skipped, and the
// reader carries on at the next header, so that one bad frame costs only
// itself.
//
// Resynchronising rests on one fact: a header line "Content-Length: N" and
// its CR LF cannot stand inside a JSON text (a raw CR is not allowed in a
// string, and the words outside strings are JSON's own). So wherever such a
// line appears, a frame starts there, even inside the bytes a wrong
// Content-Length claimed: a body that is too short leaves the rest of
// itself to be skipped as junk, and one that is too long ends at the next
// header, where its own JSON is tried.
//
// What is held is bounded: a header block of at most kHeaderLimit bytes and
// a body of at most kBodyLimit; a longer body is skipped as it arrives.

const kHeaderLimit = 8192;
const kBodyLimit = 64 << 20;
// The lines that begin a header block; neither can stand inside JSON.
const HEADER_LINE = /^content-(?:length:[ \t]*\d+[ \t]*|type:[^\r\n]*)\r\n/;
// What may still become such a line when more bytes arrive.
const HEADER_START = /^content-(?:length:[ \t]*\d*[ \t]*|type:[^\r\n]*)\r?$/;
const NAMES = ['content-length:', 'content-type:'];
// How far past a place a header line has to be read to be told.
const kHeaderLineMax = 256;

class FrameParser {
  // onMessage(object) for each message read; onProblem(text) for each
  // stretch of bytes skipped, with the reason.
  constructor(onMessage, onProblem) {
    this.onMessage = onMessage;
    this.onProblem = onProblem;
    this.buffer = Buffer.alloc(1 << 16);
    this.start = 0; // the first unread byte
    this.end = 0; // one past the last byte received
    this.state = 'header';
    this.length = 0; // of the body being read, or of what is left to skip
    this.scanned = 0; // how far from `start` a body has been searched for a header
    this.decoder = new TextDecoder('utf-8');
  }

  get held() {
    return this.end - this.start;
  }

  push(chunk) {
    this.append(chunk);
    this.parse();
  }

  append(chunk) {
    const wanted = this.held + chunk.length;
    // Grown for a large body, the buffer shrinks again after it.
    const oversized = this.buffer.length > 1 << 20 && wanted < this.buffer.length / 8;
    if (this.end + chunk.length > this.buffer.length || oversized) {
      const held = this.held;
      let size = 1 << 16;
      while (size < held + chunk.length) size *= 2;
      const next = size === this.buffer.length ? this.buffer : Buffer.alloc(size);
      this.buffer.copy(next, 0, this.start, this.end);
      this.buffer = next;
      this.start = 0;
      this.end = held;
    }
    chunk.copy(this.buffer, this.end);
    this.end += chunk.length;
  }

  // The first place, as an offset from `start` in [from, before), where a
  // header line begins: { at, whole } where `whole` is false for bytes at
  // the end of what has arrived that may still become one. Null for none.
  findHeader(from, before) {
    const lo = this.start + from;
    const hi = Math.min(this.end, this.start + before + kHeaderLineMax);
    if (lo >= hi) return null;
    const text = this.buffer.toString('latin1', lo, hi).toLowerCase();
    const limit = before - from;
    let i = text.indexOf('content-');
    while (i >= 0 && i < limit) {
      const rest = text.slice(i, i + kHeaderLineMax);
      if (HEADER_LINE.test(rest)) return { at: from + i, whole: true };
      if (lo + i + rest.length === this.end && HEADER_START.test(rest)) return { at: from + i, whole: false };
      i = text.indexOf('content-', i + 1);
    }
    if (hi !== this.end) return null;
    for (let k = Math.max(0, text.length - 15); k < Math.min(text.length, limit); k++) {
      const tail = text.slice(k);
      if (NAMES.some((n) => n.startsWith(tail))) return { at: from + k, whole: false };
    }
    return null;
  }

  skip(count, reason) {
    if (count <= 0) return;
    this.onProblem(`${reason}: ${count} bytes skipped`);
    this.start += count;
  }

  // Skips to the next header line after the first byte; false when none
  // has arrived yet (what may still begin one is kept).
  resync(reason) {
    const found = this.findHeader(1, this.held);
    this.skip(found ? found.at : this.held, reason);
    return found !== null && found.whole;
  }

  // The message a body holds, or null after reporting why there is none.
  decode(bytes, quiet) {
    let message;
    try {
      message = JSON.parse(this.decoder.decode(bytes));
    } catch (e) {
      if (!quiet) this.onProblem(`a frame of ${bytes.length} bytes is not JSON (${e.message}); skipped`);
      return null;
    }
    if (message === null || typeof message !== 'object' || Array.isArray(message)) {
      if (!quiet) this.onProblem(`a frame holds ${Array.isArray(message) ? 'a list' : JSON.stringify(message)}, not a message; skipped`);
      return null;
    }
    return message;
  }

  deliver(message, note) {
    if (!message) return;
    if (note) this.onProblem(note);
    // A message the connection fails on (a $/cancelRequest without an id)
    // must not hold up the frames behind it.
    try {
      this.onMessage(message);
    } catch (e) {
      this.onProblem(`a message could not be handled (${e.message}); skipped`);
    }
  }

  parse() {
    for (;;) {
      const more =
        this.state === 'header' ? this.readHeader() : this.state === 'body' ? this.readBody() : this.skipBody();
      if (!more) return;
    }
  }

  readHeader() {
    // Blank lines between frames are no fault.
    while (this.held > 0 && (this.buffer[this.start] === 0x0d || this.buffer[this.start] === 0x0a)) this.start++;
    if (this.held === 0) return false;
    const view = this.buffer.subarray(this.start, Math.min(this.end, this.start + kHeaderLimit + 4));
    const close = view.indexOf('\r\n\r\n');
    // Header bytes are printable ASCII, tabs and line ends.
    const limit = close >= 0 ? close : view.length;
    for (let i = 0; i < limit; i++) {
      const c = view[i];
      if ((c < 0x20 && c !== 0x0d && c !== 0x0a && c !== 0x09) || c > 0x7e) return this.resync('bytes that are no frame header');
    }
    if (close < 0) {
      if (view.length > kHeaderLimit) return this.resync(`a frame header longer than ${kHeaderLimit} bytes`);
      // Another header after the first byte: these bytes were none, or one cut off.
      const next = this.findHeader(1, this.held);
      if (next && next.whole) return this.resync('a frame header cut off by the next');
      return false;
    }
    let length = null;
    for (const line of view.subarray(0, close).toString('latin1').split('\r\n')) {
      const m = /^([A-Za-z0-9-]+):[ \t]*(.*?)[ \t]*$/.exec(line);
      if (!m) return this.resync(`a frame header line ${JSON.stringify(line.slice(0, 40))} is no "Name: value"`);
      if (m[1].toLowerCase() === 'content-length') {
        if (!/^\d+$/.test(m[2])) return this.resync(`a Content-Length of ${JSON.stringify(m[2].slice(0, 40))} is no number`);
        length = Number(m[2]);
      }
    }
    if (length === null) return this.resync('a frame header without a Content-Length');
    this.start += close + 4;
    this.length = length;
    this.scanned = 0;
    if (length > kBodyLimit) {
      this.onProblem(`a frame of Content-Length ${length} is longer than the ${kBodyLimit} bytes a frame may have; skipped`);
      this.state = 'skip';
    } else {
      this.state = 'body';
    }
    return true;
  }

  readBody() {
    // A header inside the claimed body: the Content-Length was wrong.
    const within = Math.min(this.held, this.length);
    const found = this.findHeader(Math.max(0, this.scanned - kHeaderLineMax), within);
    this.scanned = within;
    if (found && found.whole) {
      const body = this.buffer.subarray(this.start, this.start + found.at);
      this.start += found.at;
      this.state = 'header';
      this.deliver(this.decode(body), `a frame of Content-Length ${this.length} ended after ${found.at} bytes, at the next header`);
      return true;
    }
    if (this.held < this.length) return false;
    const body = this.buffer.subarray(this.start, this.start + this.length);
    // What may become a header at the end of the body: a body that is JSON
    // has none (a string of it may hold "Content-Type: " with no CR LF); one
    // that is not waits for the bytes that tell.
    const message = this.decode(body, found !== null);
    if (!message && found) return false;
    this.start += this.length;
    this.state = 'header';
    this.deliver(message);
    return true;
  }

  skipBody() {
    const within = Math.min(this.held, this.length);
    const found = this.findHeader(0, within);
    if (found && found.whole) {
      this.start += found.at;
      this.onProblem('the frame being skipped ended at the next header');
      this.state = 'header';
      return true;
    }
    // Drop all but what may still begin a header.
    const drop = found ? found.at : within;
    this.start += drop;
    this.length -= drop;
    if (this.length > 0) return false;
    this.state = 'header';
    return true;
  }
}

// The parser as the protocol library's message reader, on a node stream.
function createReader(AbstractMessageReader, stream, log) {
  class FrameReader extends AbstractMessageReader {
    listen(callback) {
      const parser = new FrameParser(callback, log);
      const onData = (chunk) => parser.push(chunk);
      stream.on('data', onData);
      stream.on('error', (e) => this.fireError(e));
      stream.on('close', () => this.fireClose());
      stream.on('end', () => this.fireClose());
      return { dispose: () => stream.off('data', onData) };
    }
  }
  return new FrameReader();
}

module.exports = { FrameParser, createReader, kBodyLimit, kHeaderLimit };
