// The adapter's framing on a byte stream: each message is a header block of
// `Name: value` lines, one of them Content-Length (the body's size in
// bytes), ended by an empty line, then a JSON body.
//
// Whatever arrives, the reader goes on to the next frame, and reports what
// it passed over through `error`. Bytes before a header are dropped. A
// header block with a second "Content-Length:" is read again from there (what
// came before was the rest of something broken); one without a usable
// Content-Length is dropped. A body that is not JSON is read again as what follows its
// header: its frame said it was longer than it is, and the frame after it
// was read into it. A body still coming in that holds a whole header is cut
// there at once, since JSON text cannot hold one (a line break in it is
// only white space between tokens, and a header line is no JSON token): its
// client may be waiting for the answer to the frame after it. A body that
// is JSON but not an object is dropped. The reader holds at most MAX_HEADER
// bytes of a header and MAX_BODY bytes of a body: a longer body is passed
// over as it comes, without being kept, until it ends or a header shows in it.
'use strict';

const HEADER_END = Buffer.from('\r\n\r\n');
const HEADER_START = Buffer.from('Content-Length:');
const HEADER_LINE = /Content-Length:[ \t]*\d{1,12}[ \t]*\r\n(?:[^\r\n]*\r\n)*\r\n/;
const MAX_HEADER = 8 * 1024;
const MAX_BODY = 16 * 1024 * 1024;

class FrameReader {
  constructor(message, error) {
    this.message = message;  // (object) for each JSON object read
    this.error = error;      // (text) for each thing passed over
    this.buffer = Buffer.alloc(0);
    this.length = -1;        // of the body being read, or -1 while reading a header
    this.skipping = 0;       // bytes still to pass over of a body too long to keep
    this.chunks = [];        // what came after `buffer`, not yet joined to it
    this.size = 0;           // bytes of buffer and chunks
  }

  push(chunk) {
    if (this.skipping > 0) {
      const header = chunk.toString('latin1').search(HEADER_LINE);
      const n = header >= 0 && header < this.skipping ? header : Math.min(this.skipping, chunk.length);
      this.skipping = header >= 0 && header < this.skipping ? 0 : this.skipping - n;
      chunk = chunk.subarray(n);
      if (chunk.length === 0) return;
    }
    // A body that comes in many chunks is joined once it is whole.
    this.chunks.push(Buffer.from(chunk));
    this.size += chunk.length;
    if (this.length >= 0 && this.size < this.length && !this.headerWithin(chunk)) return;
    this.buffer = Buffer.concat(this.chunks);
    this.chunks = [];
    this.size = 0;
    while (this.length >= 0 ? this.body() : this.header()) {
      // Each step reads one header or one body.
    }
    this.chunks = [this.buffer];
    this.size = this.buffer.length;
    this.buffer = Buffer.alloc(0);
  }

  // Reads a header; false when more bytes are needed.
  header() {
    const start = this.buffer.indexOf(HEADER_START);
    if (start < 0) {
      // Keep only what could still begin a header.
      const keep = Math.min(this.buffer.length, HEADER_START.length - 1);
      this.drop(this.buffer.length - keep);
      return false;
    }
    this.drop(start);
    const end = this.buffer.indexOf(HEADER_END);
    if (end < 0) {
      if (this.buffer.length > MAX_HEADER) {
        this.error(`a header of more than ${MAX_HEADER} bytes was passed over`);
        this.buffer = this.buffer.subarray(1);
        return true;
      }
      return false;
    }
    // A second Content-Length in one header block is the beginning of the
    // next frame: what came before it was the rest of something broken.
    const last = this.buffer.subarray(0, end).lastIndexOf(HEADER_START);
    if (last > 0) {
      this.error('a broken header was passed over');
      this.buffer = this.buffer.subarray(last);
      return true;
    }
    const fields = this.buffer.toString('latin1', 0, end).split('\r\n');
    this.buffer = this.buffer.subarray(end + HEADER_END.length);
    let length = null;
    for (const field of fields) {
      const m = /^Content-Length:[ \t]*(\d{1,12})[ \t]*$/.exec(field);
      if (m) length = Number(m[1]);
    }
    if (length === null) {
      this.error(`a header without a valid Content-Length was passed over: ${JSON.stringify(fields[0].slice(0, 80))}`);
      return true;
    }
    if (length > MAX_BODY) {
      this.error(`a body of ${length} bytes (more than ${MAX_BODY}) was passed over`);
      const n = Math.min(length, this.buffer.length);
      this.buffer = this.buffer.subarray(n);
      this.skipping = length - n;
      return this.skipping === 0;
    }
    this.length = length;
    return true;
  }

  // Whether the body being read, up to `chunk` that came last, holds a
  // header (looked for in the chunk and the bytes just before it).
  headerWithin(chunk) {
    const before = this.chunks.length > 1 ? this.chunks[this.chunks.length - 2] : Buffer.alloc(0);
    const probe = Buffer.concat([before.subarray(Math.max(0, before.length - 64)), chunk]);
    return HEADER_LINE.test(probe.toString('latin1'));
  }

  // Reads a body; false when more bytes are needed.
  body() {
    if (this.buffer.length < this.length) {
      const at = this.buffer.toString('latin1').search(HEADER_LINE);
      if (at < 0) return false;
      this.error('a body shorter than its Content-Length was passed over');
      this.buffer = this.buffer.subarray(at);
      this.length = -1;
      return true;
    }
    const body = this.buffer.subarray(0, this.length);
    this.buffer = this.buffer.subarray(this.length);
    this.length = -1;
    let value;
    try {
      value = JSON.parse(body.toString('utf8'));
    } catch (e) {
      this.error(`a body that is not JSON was passed over: ${e.message}`);
      this.buffer = Buffer.concat([body, this.buffer]);
      return true;
    }
    if (value === null || typeof value !== 'object' || Array.isArray(value)) {
      this.error(`a body that is not a message was passed over: ${body.toString('utf8', 0, 80)}`);
      return true;
    }
    this.message(value);
    return true;
  }

  drop(n) {
    if (n <= 0) return;
    const dropped = this.buffer.subarray(0, n);
    this.buffer = this.buffer.subarray(n);
    if (dropped.toString('latin1').trim() !== '') this.error(`${n} bytes outside any frame were passed over`);
  }
}

function frame(message) {
  const json = Buffer.from(JSON.stringify(message), 'utf8');
  return Buffer.concat([Buffer.from(`Content-Length: ${json.length}\r\n\r\n`, 'latin1'), json]);
}

module.exports = { FrameReader, frame, MAX_BODY };
