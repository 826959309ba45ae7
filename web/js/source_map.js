// The source map of a compile (web/README.md, "The source map of a
// compile") read for the page: the span and name of a tree node or an
// evaluation's key, byte offsets of the source as positions of the editor's
// text, and where a failed run stopped with the calls that led there.

import { parseKey } from './node_key.js';

// Names arrive as bytes, one character each; the source is UTF-8.
const names = new Map();
export function nameText(bytes) {
  if (!bytes) return '';
  let text = names.get(bytes);
  if (text === undefined) {
    text = new TextDecoder('utf-8').decode(Uint8Array.from(bytes, (c) => c.charCodeAt(0)));
    names.set(bytes, text);
  }
  return text;
}

// What a drawn node's or an evaluation's key (node_key.js) stands for: a
// list's whole text, a word's token; and the name its word refers to.
function pairOfKey(source, key) {
  const k = parseKey(key);
  const pair = k && source?.pairs[k.pair];
  return pair && { list: k.list, pair };
}

export function spanOfKey(source, key) {
  const at = pairOfKey(source, key);
  return at ? (at.list ? at.pair.s : at.pair.h || at.pair.s) : null;
}

export function nameOfKey(source, key) {
  const at = pairOfKey(source, key);
  return at ? nameText(at.pair.n) : '';
}

export function functionOfPair(source, pair) {
  return source ? source.functions.find((f) => f.pair === pair) || null : null;
}

// Bytes of one code point of the editor's text: UTF-8, except that a lone
// low surrogate U+DC80-U+DCFF stands for one byte that is not UTF-8 (see
// bytes.js).
function utf8Length(cp) {
  if (cp >= 0xdc80 && cp <= 0xdcff) return 1;
  if (cp < 0x80) return 1;
  if (cp < 0x800) return 2;
  return cp < 0x10000 ? 3 : 4;
}

// Maps byte offsets of the UTF-8 encoding of `text` to positions in `text`
// (UTF-16 code units) and back.
export function byteMapper(text) {
  let length = 0;
  for (const ch of text) length += utf8Length(ch.codePointAt(0));
  const bytes = { length };
  const toPos = new Int32Array(bytes.length + 1);
  let pos = 0;
  let at = 0;
  for (const ch of text) {
    const n = utf8Length(ch.codePointAt(0));
    for (let k = 0; k < n; k++) toPos[at + k] = pos;
    at += n;
    pos += ch.length;
  }
  toPos[bytes.length] = text.length;
  const toByte = new Int32Array(text.length + 1);
  for (let b = bytes.length; b >= 0; b--) toByte[toPos[b]] = b;
  return {
    length: bytes.length,
    pos: (byte) => toPos[Math.max(0, Math.min(bytes.length, byte))],
    byte: (p) => toByte[Math.max(0, Math.min(text.length, p))],
  };
}

// Where a run that ended with an error stopped, from the step engine's
// description of that point (its evaluations in progress, outermost first):
// the function and line of the innermost evaluation, and for every frame,
// innermost first, its function and the line it was at.
export function locateError(source, point) {
  if (!source || !point || !Array.isArray(point.active)) return null;
  const frames = [];
  for (const a of point.active) {
    const k = parseKey(a.key);
    const pair = k?.list ? k.pair : 0;
    const fn = a.op === 19 ? functionOfPair(source, pair) : null;
    if (a.op === 19) {
      frames.push({ name: fn ? nameText(fn.name) : `function at ${pair}`, pair, line: fn ? fn.span[0] : 0 });
      continue;
    }
    const span = spanOfKey(source, a.key);
    if (span && frames.length) frames[frames.length - 1].line = span[0];
  }
  if (!frames.length) return null;
  frames.reverse();
  return { name: frames[0].name, line: frames[0].line, frames };
}
