// A protocol fuzzer for the language server on standard input and output.
//
// Each run starts the built server, initializes it (most times) and sends
// a random session: well-formed requests (every method the server answers, unknown
// ones, params that make sense and params that do not), notifications that
// open, change and close documents of random text around CR and LF, and
// frames that cannot be read (a well-formed frame cut, with a wrong
// Content-Length, without its header, with bytes changed or put in, raw
// bytes, bodies that are no message, now and then a huge Content-Length
// with megabytes behind it). Then a last request. It holds when:
//   - the server has not exited;
//   - every well-formed request of the session was answered, with its id,
//     within kAnswerMs of the last frame (no hang);
//   - the server's resident memory stayed under kMemoryLimit.
// Runs until the time budget is spent (VARLOK_LSP_FUZZ_SECONDS, 20 by
// default) and prints what it tried; VARLOK_LSP_FUZZ_SEED replays a seed.
//   VARLOK_LSP_SERVER=.../varlok-language-server.js node protocol-fuzz.mjs
import fc from 'fast-check';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { RawClient, frame } from '../tests/rpc.mjs';

const kAnswerMs = 10000;
// How long the shrinking of a failing session may take.
const kShrinkMs = 60000;
const kMemoryLimit = 256 << 20;
const seconds = Number(process.env.VARLOK_LSP_FUZZ_SECONDS ?? 20);
const seed = process.env.VARLOK_LSP_FUZZ_SEED ? Number(process.env.VARLOK_LSP_FUZZ_SEED) : Date.now() % 2 ** 31;

const URIS = ['file:///f/a.vl', 'file:///f/b.vl', 'file:///f/never-opened.vl'];
const REQUESTS = [
  'initialize',
  'textDocument/hover',
  'textDocument/definition',
  'textDocument/references',
  'textDocument/prepareRename',
  'textDocument/rename',
  'textDocument/documentSymbol',
  'textDocument/completion',
  'textDocument/semanticTokens/full',
  'textDocument/foldingRange',
  'textDocument/formatting',
  'workspace/symbol',
  'shutdown',
  'varlok/unknown',
  '$/unknown',
];

// Text that the compiler has something to say about: its words, names,
// numbers, strings, comments, line ends of each kind and characters of
// 2 to 4 bytes.
const piece = fc.oneof(
  fc.constantFrom('(', ')', ' ', '\n', '\r\n', '\r', '\t', 'def', 'let', 'enum', 'main', 'f', 'x', 'n', '+', '<<', 'sys', 'setv', 'vec', 'if', 'do', 'while', '1', '-7', '2147483648', '"s"', '; c\n', 'é', '😀', '\u0000'),
  fc.string({ maxLength: 6 }),
);
const text = fc.oneof(
  fc.array(piece, { maxLength: 80 }).map((p) => p.join('')),
  fc.constantFrom('(def main () () (sys 1 2))\n', '(def f (n) (m) (do (set m n)\r\n (f m)))\r\n(let g)\n', ''),
);
const count = fc.oneof(fc.nat({ max: 12 }), fc.constantFrom(-1, 1.5, 2 ** 31, Number.MAX_SAFE_INTEGER));
const position = fc.oneof(
  fc.record({ line: count, character: count }),
  fc.constantFrom(null, {}, { line: 'a', character: 0 }),
);
const range = fc.record({ start: position, end: position });
const uri = fc.oneof(fc.constantFrom(...URIS), fc.constant(7));
const junkParams = fc.oneof(fc.object({ maxDepth: 2 }), fc.array(fc.jsonValue({ maxDepth: 1 }), { maxLength: 3 }));

const requestParams = fc.oneof(
  { weight: 4, arbitrary: fc.record({ textDocument: fc.record({ uri }), position, newName: fc.oneof(fc.constantFrom('k', 'while', '-1', 'a b', ''), fc.string({ maxLength: 8 })), context: fc.record({ includeDeclaration: fc.boolean() }) }, { requiredKeys: ['textDocument'] }) },
  { weight: 1, arbitrary: junkParams },
  { weight: 1, arbitrary: fc.constant(undefined) },
);

const request = fc.record({ method: fc.constantFrom(...REQUESTS), params: requestParams }).map((r) => ({ kind: 'request', ...r }));

const notification = fc
  .oneof(
    { weight: 3, arbitrary: fc.record({ method: fc.constant('textDocument/didOpen'), params: fc.record({ textDocument: fc.record({ uri, languageId: fc.constant('varlok'), version: fc.nat(), text }, { requiredKeys: ['uri'] }) }) }) },
    { weight: 5, arbitrary: fc.record({ method: fc.constant('textDocument/didChange'), params: fc.record({ textDocument: fc.record({ uri, version: fc.nat() }), contentChanges: fc.array(fc.oneof({ weight: 5, arbitrary: fc.record({ range, text }) }, { weight: 1, arbitrary: fc.record({ text }) }, { weight: 1, arbitrary: fc.jsonValue({ maxDepth: 1 }) }), { maxLength: 4 }) }) }) },
    { weight: 1, arbitrary: fc.record({ method: fc.constant('textDocument/didClose'), params: fc.record({ textDocument: fc.record({ uri }) }) }) },
    { weight: 1, arbitrary: fc.record({ method: fc.constantFrom('$/cancelRequest', '$/setTrace', 'initialized', 'workspace/didChangeConfiguration', 'varlok/nothing'), params: junkParams }) },
  )
  .map((n) => ({ kind: 'notification', ...n }));

// A frame that cannot be read, made from a well-formed one.
const MUTATIONS = ['cut', 'length', 'headless', 'no-length', 'bytes', 'insert', 'raw', 'not-a-message', 'huge'];
const broken = fc
  .record({
    // A huge frame costs megabytes; the others a few hundred bytes.
    how: fc.oneof({ weight: 30, arbitrary: fc.constantFrom(...MUTATIONS.slice(0, -1)) }, { weight: 1, arbitrary: fc.constant('huge') }),
    base: fc.oneof(request, notification),
    at: fc.nat(),
    delta: fc.integer({ min: -40, max: 400 }).filter((d) => d !== 0),
    bytes: fc.uint8Array({ minLength: 1, maxLength: 400 }),
    value: fc.jsonValue({ maxDepth: 2 }).filter((v) => v === null || typeof v !== 'object' || Array.isArray(v)),
    megabytes: fc.integer({ min: 1, max: 4 }),
  })
  .map((b) => ({ kind: 'broken', ...b }));

const step = fc.oneof({ weight: 4, arbitrary: request }, { weight: 5, arbitrary: notification }, { weight: 3, arbitrary: broken });
// Now and then a session without initialize first, as a client in a hurry
// sends it.
const session = fc.record({
  initialize: fc.oneof({ weight: 9, arbitrary: fc.constant(true) }, { weight: 1, arbitrary: fc.constant(false) }),
  steps: fc.array(step, { minLength: 1, maxLength: 150, size: 'max' }),
});

function message(s, id) {
  const m = { jsonrpc: '2.0', method: s.method };
  if (id !== undefined) m.id = id;
  if (s.params !== undefined) m.params = s.params;
  return m;
}

// The bytes of a broken frame. Mutated frames carry ids of their own, so
// that an answer to one is never taken for the answer to a well-formed one.
function brokenBytes(b, id) {
  const whole = frame(message(b.base, b.base.kind === 'request' ? `broken-${id}` : undefined));
  const body = whole.subarray(whole.indexOf('\r\n\r\n') + 4);
  const at = b.at % whole.length;
  switch (b.how) {
    case 'cut':
      return whole.subarray(0, at);
    case 'length':
      return Buffer.concat([Buffer.from(`Content-Length: ${Math.max(0, body.length + b.delta)}\r\n\r\n`), body]);
    case 'headless':
      return body;
    case 'no-length':
      return Buffer.concat([Buffer.from('Content-Type: application/vscode-jsonrpc; charset=utf-8\r\n\r\n'), body]);
    case 'bytes': {
      const copy = Buffer.from(whole);
      for (let i = 0; i < b.bytes.length && i < 8; i++) copy[(at + i * 31) % copy.length] = b.bytes[i];
      return copy;
    }
    case 'insert':
      return Buffer.concat([whole.subarray(0, at), b.bytes, whole.subarray(at)]);
    case 'raw':
      return Buffer.from(b.bytes);
    case 'not-a-message':
      return frame(JSON.stringify(b.value));
    case 'huge':
      return Buffer.concat([Buffer.from(`Content-Length: ${1e10 + at}\r\n\r\n`), Buffer.alloc(b.megabytes << 20, 'x')]);
  }
  throw new Error(b.how);
}

const figures = { sessions: 0, frames: 0, requests: 0, notifications: 0, broken: 0, bytes: 0, maxRss: 0 };
for (const how of MUTATIONS) figures[`broken ${how}`] = 0;

async function write(client, bytes) {
  figures.bytes += bytes.length;
  if (!client.child.stdin.write(bytes)) await new Promise((resolve) => client.child.stdin.once('drain', resolve));
}

async function runSession({ initialize, steps }) {
  const client = new RawClient();
  try {
    if (initialize) await client.initialize();
    const expected = [];
    let n = 0;
    for (const s of steps) {
      n++;
      figures.frames++;
      if (s.kind === 'request') {
        const id = `well-formed-${n}`;
        expected.push(id);
        figures.requests++;
        await write(client, frame(message(s, id)));
      } else if (s.kind === 'notification') {
        figures.notifications++;
        await write(client, frame(message(s)));
      } else {
        figures.broken++;
        figures[`broken ${s.how}`]++;
        await write(client, brokenBytes(s, n));
      }
      if (client.exit) break;
    }
    // A last request, and then every well-formed one has its answer.
    const last = 'last';
    expected.push(last);
    await write(client, frame({ jsonrpc: '2.0', id: last, method: 'textDocument/hover', params: { textDocument: { uri: URIS[0] }, position: { line: 0, character: 0 } } }));
    await client.until(() => expected.every((id) => client.answers.has(id)), kAnswerMs, `answers to ${expected.filter((id) => !client.answers.has(id)).join(' ')}`);
    for (const id of expected) {
      const a = client.answers.get(id);
      if (a.jsonrpc !== '2.0' || (a.result === undefined) === (a.error === undefined)) throw new Error(`a malformed answer to ${id}: ${JSON.stringify(a)}`);
    }
    const rss = await client.rss();
    figures.maxRss = Math.max(figures.maxRss, rss);
    if (rss > kMemoryLimit) throw new Error(`the server holds ${rss} bytes`);
    if (client.exit) throw new Error(`the server exited: ${JSON.stringify(client.exit)}\n${client.stderr}`);
  } finally {
    figures.sessions++;
    await client.close();
  }
  return true;
}

// One session per seed, each checked (and on failure shrunk) by fast-check,
// until the time is spent; a session under way is finished.
const started = Date.now();
let failure = null;
let runs = 0;
while (!failure && Date.now() - started < seconds * 1000) {
  try {
    await fc.assert(fc.asyncProperty(session, runSession), {
      seed: seed + runs,
      numRuns: 1,
      interruptAfterTimeLimit: kShrinkMs,
      markInterruptAsFailure: true,
    });
  } catch (e) {
    failure = e;
  }
  runs++;
}
const report = { seed, seconds: (Date.now() - started) / 1000, ...figures, maxRss: `${(figures.maxRss / 2 ** 20).toFixed(1)} MiB` };
console.log(JSON.stringify(report, null, 2));
if (process.env.VARLOK_LSP_ARTIFACTS_DIR) {
  mkdirSync(process.env.VARLOK_LSP_ARTIFACTS_DIR, { recursive: true });
  writeFileSync(join(process.env.VARLOK_LSP_ARTIFACTS_DIR, 'protocol-fuzz.json'), JSON.stringify(report, null, 2));
}
if (failure) {
  console.error(failure.message);
  process.exit(1);
}
if (figures.sessions === 0) {
  console.error('no session was run');
  process.exit(1);
}
