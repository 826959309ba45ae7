// The adapter's framing on a byte stream: each message is a header block of
// `Name: value` lines, one of them Content-Length (the body's size in
// bytes), ended by an empty line, then a JSON body.
//
// Whatever arrives, the reader goes on to the next frame: bytes before a
// header are dropped, a header without a usable Content-Length is dropped,
// and a body that is not a JSON object is dropped; each is reported through
// `error`. A body that does not parse but holds the beginning of a header
// (its frame was shorter than it said, and the next frame was read into it)
// is read again from that header on. The reader holds at most MAX_HEADER
// bytes of a header and MAX_BODY bytes of a body: a longer body is passed
// over as it comes, without being kept.
'use strict';

const HEADER_END = Buffer.from('\r\n\r\n');
const HEADER_START = Buffer.from('Content-Length:');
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
      const n = Math.min(this.skipping, chunk.length);
      this.skipping -= n;
      chunk = chunk.subarray(n);
      if (chunk.length === 0) return;
    }
    // A body that comes in many chunks is joined once it is whole.
    this.chunks.push(Buffer.from(chunk));
    this.size += chunk.length;
    if (this.length >= 0 && this.size < this.length) return;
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

  // Reads a body; false when more bytes are needed.
  body() {
    if (this.buffer.length < this.length) return false;
    const body = this.buffer.subarray(0, this.length);
    this.buffer = this.buffer.subarray(this.length);
    this.length = -1;
    let value;
    try {
      value = JSON.parse(body.toString('utf8'));
    } catch (e) {
      const next = body.indexOf(HEADER_START, 1);
      if (next >= 0) {
        this.buffer = Buffer.concat([body.subarray(next), this.buffer]);
        this.error('a body shorter than its Content-Length was passed over');
      } else {
        this.error(`a body that is not JSON was passed over: ${e.message}`);
      }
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
