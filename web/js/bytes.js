// Exact bytes in the page's text views.
//
// The compiler and the simulator read bytes, not characters: a carriage
// return is an ordinary byte and a program may hold bytes that are not
// UTF-8. The editors hold text, so bytes become text here and back without
// loss: valid UTF-8 becomes its characters, a carriage return stays a
// carriage return, and every byte that is not part of valid UTF-8 becomes
// one lone low surrogate, U+DC80 + (byte - 0x80). Valid UTF-8 never decodes
// to a lone surrogate and typing cannot make one, so the mapping goes both
// ways. Output is decoded for reading by one function for every view.

const RAW_BASE = 0xdc00;

// The length of the valid UTF-8 sequence at `at`, or 0 when none starts there.
function sequenceLength(bytes, at) {
  const b = bytes[at];
  if (b < 0x80) return 1;
  let length;
  let min;
  if (b >= 0xc2 && b <= 0xdf) { length = 2; min = 0x80; }
  else if (b >= 0xe0 && b <= 0xef) { length = 3; min = 0x800; }
  else if (b >= 0xf0 && b <= 0xf4) { length = 4; min = 0x10000; }
  else return 0;
  if (at + length > bytes.length) return 0;
  let code = b & (0xff >> (length + 1));
  for (let i = 1; i < length; i++) {
    const c = bytes[at + i];
    if ((c & 0xc0) !== 0x80) return 0;
    code = (code << 6) | (c & 0x3f);
  }
  if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
  return length;
}

// Text for the editors: every byte kept (see above).
export function textOfBytes(bytes) {
  const parts = [];
  let start = 0;
  let at = 0;
  // A byte order mark is kept as U+FEFF, not dropped.
  const decoder = new TextDecoder('utf-8', { ignoreBOM: true });
  while (at < bytes.length) {
    const length = sequenceLength(bytes, at);
    if (length > 0) {
      at += length;
      continue;
    }
    if (at > start) parts.push(decoder.decode(bytes.subarray(start, at)));
    parts.push(String.fromCharCode(RAW_BASE + bytes[at]));
    at += 1;
    start = at;
  }
  if (at > start) parts.push(decoder.decode(bytes.subarray(start, at)));
  return parts.join('');
}

// The bytes of an editor's text: the inverse of textOfBytes.
export function bytesOfText(text) {
  const out = new Uint8Array(text.length * 3);
  let n = 0;
  for (let i = 0; i < text.length; i++) {
    let code = text.charCodeAt(i);
    if (code >= 0xd800 && code <= 0xdbff && i + 1 < text.length) {
      const low = text.charCodeAt(i + 1);
      if (low >= 0xdc00 && low <= 0xdfff) {
        code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
        i++;
      }
    } else if (code >= 0xdc80 && code <= 0xdcff) {
      out[n++] = code - RAW_BASE;
      continue;
    }
    if (code >= 0xd800 && code <= 0xdfff) code = 0xfffd;  // any other lone surrogate
    if (code < 0x80) {
      out[n++] = code;
    } else if (code < 0x800) {
      out[n++] = 0xc0 | (code >> 6);
      out[n++] = 0x80 | (code & 0x3f);
    } else if (code < 0x10000) {
      out[n++] = 0xe0 | (code >> 12);
      out[n++] = 0x80 | ((code >> 6) & 0x3f);
      out[n++] = 0x80 | (code & 0x3f);
    } else {
      out[n++] = 0xf0 | (code >> 18);
      out[n++] = 0x80 | ((code >> 12) & 0x3f);
      out[n++] = 0x80 | ((code >> 6) & 0x3f);
      out[n++] = 0x80 | (code & 0x3f);
    }
  }
  return out.slice(0, n);
}

// The byte that a character of the editors' text stands for when it is not
// part of valid UTF-8, or -1.
export function rawByteOf(code) {
  return code >= 0xdc80 && code <= 0xdcff ? code - RAW_BASE : -1;
}

// What in `bytes` a text box other than these editors would lose: carriage
// returns and bytes that are not UTF-8.
export function unusualBytes(bytes) {
  let cr = 0;
  let raw = 0;
  for (let at = 0; at < bytes.length;) {
    const length = sequenceLength(bytes, at);
    if (length === 0) { raw++; at++; continue; }
    if (bytes[at] === 13) cr++;
    at += length;
  }
  return { cr, raw };
}

// Output for reading, the same in every view: UTF-8, with U+FFFD for each
// byte that is not part of valid UTF-8 (a byte order mark stays U+FEFF). A decoder made by outputDecoder()
// takes the output in pieces, as it arrives.
export function outputDecoder() {
  const decoder = new TextDecoder('utf-8', { ignoreBOM: true });
  return (bytes, last = false) => decoder.decode(bytes, { stream: !last });
}

export function decodeOutput(bytes) {
  return new TextDecoder('utf-8', { ignoreBOM: true }).decode(bytes);
}

// The bytes of a string whose characters are bytes (0-255), as the core's
// descriptions carry them.
export function bytesOfByteString(text) {
  return Uint8Array.from(text, (c) => c.charCodeAt(0));
}
