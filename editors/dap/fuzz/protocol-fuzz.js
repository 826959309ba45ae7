// A protocol fuzzer for the debug adapter on standard input and output
// (not a test of node --test; .ci/editors runs it for a bounded time):
//
//   node fuzz/protocol-fuzz.js [SECONDS] [SEED]
//
// Each run starts an adapter and writes it a sequence that fast-check makes:
// requests of every kind the adapter knows and some it does not, with
// arguments that make sense, are out of range or are any JSON at all, in any
// order and all at once; between them, broken frames (a Content-Length too
// small or too large, a header cut or glued to bytes before it, a body
// that is not JSON or not an object, stray bytes). Then it checks that the
// adapter is still running, has answered every well-formed request exactly
// once, that its resident memory stayed under MAX_RSS, and that it ends with
// status 0 when its input closes. A run that waits more than RUN_MS for its
// answers fails as a hang. A failure is shrunk to a small sequence and
// printed with the seed that reproduces it (batch k runs with seed SEED + k).
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');
const fc = require('fast-check');

const adapter = path.join(__dirname, '..', 'bin', 'varlok-debug-adapter');
const sourceDir = process.env.VARLOK_SOURCE_DIR || path.join(__dirname, '..', '..', '..');
const seconds = Number(process.argv[2] || 30);
const seed = process.argv[3] !== undefined ? Number(process.argv[3]) : Date.now() % 2147483647;
const RUN_MS = 30000;
const MAX_RSS = 512 * 1024 * 1024;
const BROKEN_SEQ = 900000;  // the seqs of broken frames, apart from the well-formed ones

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'varlok-dap-fuzz-'));
function write(name, text) {
  const file = path.join(scratch, name);
  fs.writeFileSync(file, text);
  return file;
}
const programs = [
  path.join(sourceDir, 'examples', 'fact.vl'),
  path.join(sourceDir, 'tests', 'programs', 'error_division_by_zero.vl'),
  write('loop.vl', '(let total)\n(def add (a b) () (+ a b))\n(def main () (i)\n  (do (set i 0)\n'
    + '      (while (< i 20000)\n        (do (set total (add total i))\n            (set i (+ i 1))))\n'
    + '      (sys 1 total)))\n'),
  write('bad.vl', '(def main () ()\n  (sys 1 1)\n'),
  write('reads.vl', '(def main () (c)\n  (do (set c (sys 4 0))\n      (while (> c (- 0 1))\n'
    + '        (do (sys 2 c)\n            (set c (sys 4 0))))))\n'),
  path.join(scratch, 'missing.vl'),
  scratch,
];
const input = write('input.txt', 'hello\n');

// --- What is written ---------------------------------------------------------

const json = fc.jsonValue({ maxDepth: 2 });
const maybe = (arb) => fc.oneof({ weight: 4, arbitrary: arb }, { weight: 1, arbitrary: json });
const line = fc.oneof(fc.integer({ min: -3, max: 25 }), json);
const sourcePath = fc.oneof(fc.constantFrom(...programs), fc.string({ maxLength: 12 }));
const thread = maybe(fc.record({ threadId: fc.constantFrom(1, 2) }, { requiredKeys: [] }));

const requests = {
  initialize: maybe(fc.record({
    adapterID: fc.constant('varlok'),
    pathFormat: fc.constantFrom('path', 'uri', undefined),
    linesStartAt1: fc.boolean(),
    columnsStartAt1: fc.boolean(),
  }, { requiredKeys: ['adapterID'] })),
  launch: maybe(fc.record({
    program: fc.oneof({ weight: 6, arbitrary: fc.constantFrom(...programs) }, { weight: 1, arbitrary: json }),
    stopOnEntry: fc.oneof(fc.boolean(), json),
    stopAtStep: fc.oneof(fc.integer({ min: -2, max: 400000 }), json),
    stdin: fc.constantFrom(input, path.join(scratch, 'no-input'), 7),
  }, { requiredKeys: ['program'] })),
  configurationDone: maybe(fc.constant({})),
  setBreakpoints: maybe(fc.record({
    source: maybe(fc.record({ path: sourcePath }, { requiredKeys: [] })),
    breakpoints: maybe(fc.array(maybe(fc.record({ line }, { requiredKeys: [] })), { maxLength: 5 })),
    lines: fc.array(line, { maxLength: 3 }),
  }, { requiredKeys: [] })),
  setFunctionBreakpoints: maybe(fc.record({
    breakpoints: maybe(fc.array(maybe(fc.record({ name: fc.oneof(fc.constantFrom('fact', 'puts', 'main', 'add', 'nothing'), json) })), { maxLength: 4 })),
  }, { requiredKeys: [] })),
  setExceptionBreakpoints: maybe(fc.record({ filters: fc.array(fc.string(), { maxLength: 2 }) })),
  dataBreakpointInfo: maybe(fc.record({
    variablesReference: fc.oneof(fc.constantFrom(1, 2, 3, 1000), json),
    name: fc.oneof(fc.constantFrom('total', 'count', 'n'), json),
  }, { requiredKeys: [] })),
  setDataBreakpoints: maybe(fc.record({
    breakpoints: maybe(fc.array(maybe(fc.record({
      dataId: fc.oneof(fc.integer({ min: -2, max: 120000 }).map(String), json),
      accessType: fc.constantFrom('write', 'read', 'readWrite', undefined),
    }, { requiredKeys: ['dataId'] })), { maxLength: 4 })),
  }, { requiredKeys: [] })),
  continue: thread,
  next: thread,
  stepIn: thread,
  stepOut: thread,
  stepBack: thread,
  reverseContinue: thread,
  pause: thread,
  threads: fc.constant(undefined),
  stackTrace: maybe(fc.record({
    threadId: fc.constant(1),
    startFrame: fc.oneof(fc.integer({ min: -1, max: 5 }), json),
    levels: fc.oneof(fc.integer({ min: -1, max: 5 }), json),
  }, { requiredKeys: [] })),
  scopes: maybe(fc.record({ frameId: fc.oneof(fc.integer({ min: -1, max: 6 }), json) }, { requiredKeys: [] })),
  variables: maybe(fc.record({
    variablesReference: fc.oneof(fc.constantFrom(1, 2, 3, 1000, 1001, 1005), fc.integer(), json),
  }, { requiredKeys: [] })),
  evaluate: maybe(fc.record({ expression: fc.string() })),
  source: maybe(fc.record({ sourceReference: fc.integer() })),
};

const request = fc.oneof(...Object.entries(requests).map(([command, args]) =>
  fc.record({ kind: fc.constant('request'), command: fc.constant(command), args })));

// A frame broken in one of the ways a client or a pipe can break it.
const broken = fc.oneof(
  fc.record({ kind: fc.constant('broken'), how: fc.constant('length'), body: request, delta: fc.integer({ min: -30, max: 60 }).filter((d) => d !== 0) }),
  fc.record({ kind: fc.constant('broken'), how: fc.constant('cut'), body: request, at: fc.nat(80) }),
  fc.record({ kind: fc.constant('broken'), how: fc.constant('flip'), body: request, at: fc.nat(120), byte: fc.nat(255) }),
  fc.record({ kind: fc.constant('broken'), how: fc.constant('text'), text: fc.oneof(fc.string({ maxLength: 40 }), fc.constantFrom('null', '[]', '7', '"x"', '{', '{"type":"request"}', '{"type":"request","seq":"1","command":"threads"}')) }),
  fc.record({ kind: fc.constant('broken'), how: fc.constant('header'), text: fc.constantFrom('Content-Length: x', 'Content-Length: -1', 'Content-Length:', 'Content-Type: a', 'Content-Length: 99999999999999', 'content-length: 2') }),
  fc.record({ kind: fc.constant('broken'), how: fc.constant('bytes'), bytes: fc.uint8Array({ maxLength: 64 }) }),
);

const actions = fc.array(fc.oneof({ weight: 3, arbitrary: request }, { weight: 1, arbitrary: broken }), { minLength: 1, maxLength: 30 });
// Half of the runs begin as a client does: initialize, launch a program
// that compiles, configurationDone; the moves after it then have a run.
const opening = fc.record({
  program: fc.constantFrom(programs[0], programs[1], programs[2], programs[4]),
  stopOnEntry: fc.boolean(),
}).map(({ program, stopOnEntry }) => [
  { kind: 'request', command: 'initialize', args: { adapterID: 'varlok' } },
  { kind: 'request', command: 'launch', args: { program, stopOnEntry, stdin: input } },
  { kind: 'request', command: 'configurationDone', args: {} },
]);
const sequence = fc.oneof(actions, fc.tuple(opening, actions).map(([a, b]) => [...a, ...b]));

function frameOf(message) {
  const body = Buffer.from(JSON.stringify(message), 'utf8');
  return { header: Buffer.from(`Content-Length: ${body.length}\r\n\r\n`), body };
}

// The bytes of a sequence, and the seqs of its well-formed requests.
function bytesOf(actions) {
  const parts = [];
  const wanted = [];
  let seq = 0;
  let brokenSeq = BROKEN_SEQ;
  const message = (a, s) => {
    const m = { seq: s, type: 'request', command: a.command };
    if (a.args !== undefined) m.arguments = a.args;
    return m;
  };
  for (const a of actions) {
    if (a.kind === 'request') {
      wanted.push(++seq);
      const f = frameOf(message(a, seq));
      parts.push(f.header, f.body);
      continue;
    }
    if (a.how === 'text') {
      const body = Buffer.from(a.text, 'utf8');
      parts.push(Buffer.from(`Content-Length: ${body.length}\r\n\r\n`), body);
    } else if (a.how === 'header') {
      parts.push(Buffer.from(`${a.text}\r\n\r\n{}`));
    } else if (a.how === 'bytes') {
      parts.push(Buffer.from(a.bytes));
    } else {
      const f = frameOf(message(a.body, ++brokenSeq));
      if (a.how === 'length') {
        parts.push(Buffer.from(`Content-Length: ${Math.max(0, f.body.length + a.delta)}\r\n\r\n`), f.body);
      } else if (a.how === 'cut') {
        parts.push(Buffer.concat([f.header, f.body]).subarray(0, a.at));
      } else {
        const all = Buffer.concat([f.header, f.body]);
        if (all.length > 0) all[a.at % all.length] = a.byte;
        parts.push(all);
      }
    }
  }
  // Last, a request that must be answered whatever came before it.
  wanted.push(++seq);
  const last = frameOf({ seq, type: 'request', command: 'threads' });
  parts.push(last.header, last.body);
  return { bytes: Buffer.concat(parts), wanted };
}

// --- One run -----------------------------------------------------------------

const figures = { runs: 0, frames: 0, requests: 0, bytes: 0, maxRss: 0, longestRunMs: 0, stops: 0, errors: 0 };

function rssOf(pid) {
  try {
    const m = /VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'latin1'));
    return m ? Number(m[1]) * 1024 : 0;
  } catch {
    return 0;
  }
}

async function runOnce(actions) {
  const { bytes, wanted } = bytesOf(actions);
  const started = Date.now();
  const child = spawn(process.execPath, [adapter], { stdio: ['pipe', 'pipe', 'pipe'] });
  const answers = new Map();
  let pending = Buffer.alloc(0);
  let exit = null;
  let stderr = '';
  let maxRss = 0;
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => { exit = { code, signal }; resolve(); }));
  child.stderr.on('data', (d) => { if (stderr.length < 4000) stderr += d; });
  child.stdin.on('error', () => {});
  const allAnswered = new Promise((resolve) => {
    child.stdout.on('data', (chunk) => {
      pending = Buffer.concat([pending, chunk]);
      for (;;) {
        const end = pending.indexOf('\r\n\r\n');
        if (end < 0) break;
        const length = Number(/^Content-Length: (\d+)$/.exec(pending.toString('latin1', 0, end))[1]);
        if (pending.length < end + 4 + length) break;
        const m = JSON.parse(pending.toString('utf8', end + 4, end + 4 + length));
        pending = pending.subarray(end + 4 + length);
        if (m.type === 'response') answers.set(m.request_seq, (answers.get(m.request_seq) || 0) + 1);
        if (m.type === 'response' && !m.success) figures.errors += 1;
        if (m.type === 'event' && m.event === 'stopped') figures.stops += 1;
      }
      if (wanted.every((s) => answers.has(s))) resolve(true);
    });
  });
  const sampler = setInterval(() => { maxRss = Math.max(maxRss, rssOf(child.pid)); }, 20);
  child.stdin.write(bytes);
  const timer = new Promise((resolve) => setTimeout(() => resolve(false), RUN_MS).unref());
  const answered = await Promise.race([allAnswered, exited.then(() => false), timer]);
  maxRss = Math.max(maxRss, rssOf(child.pid));
  clearInterval(sampler);
  const alive = exit === null;
  child.stdin.end();
  const closed = await Promise.race([exited.then(() => true), new Promise((r) => setTimeout(() => r(false), 10000).unref())]);
  if (!closed) child.kill('SIGKILL');
  figures.runs += 1;
  figures.frames += actions.length + 1;
  figures.requests += wanted.length;
  figures.bytes += bytes.length;
  figures.maxRss = Math.max(figures.maxRss, maxRss);
  figures.longestRunMs = Math.max(figures.longestRunMs, Date.now() - started);
  const unanswered = wanted.filter((s) => !answers.has(s));
  const twice = wanted.filter((s) => answers.get(s) > 1);
  const problems = [];
  if (!alive) problems.push(`the adapter exited ${JSON.stringify(exit)}`);
  else if (!answered) problems.push(`no answer in ${RUN_MS} ms`);
  if (unanswered.length) problems.push(`unanswered: ${unanswered.join(' ')}`);
  if (twice.length) problems.push(`answered twice: ${twice.join(' ')}`);
  if (maxRss > MAX_RSS) problems.push(`resident memory ${maxRss} bytes`);
  if (!closed) problems.push('still running 10 s after its input closed');
  else if (alive && (exit.code !== 0 || exit.signal)) problems.push(`ended with ${JSON.stringify(exit)} when its input closed`);
  if (problems.length) throw new Error(`${problems.join('; ')}\nstderr: ${stderr}`);
}

async function main() {
  const t0 = Date.now();
  let failure = null;
  // Batches of runs, each batch whole (a run is never cut short by the
  // time), until the time is up or a run fails.
  let batch = 0;
  while (!failure && Date.now() - t0 < seconds * 1000) {
    try {
      await fc.assert(fc.asyncProperty(sequence, runOnce), { seed: seed + batch, numRuns: 20 });
    } catch (e) {
      failure = e;
    }
    ++batch;
  }
  const s = (Date.now() - t0) / 1000;
  console.log(`debug adapter protocol fuzzer: seed ${seed}, ${figures.runs} runs, ${figures.frames} frames `
    + `(${figures.requests} well-formed requests, ${figures.errors} answered with an error; ${figures.bytes} bytes; `
    + `${figures.stops} stops) in ${s.toFixed(1)} s; `
    + `longest run ${figures.longestRunMs} ms, most resident memory ${(figures.maxRss / 1048576).toFixed(0)} MiB`);
  fs.rmSync(scratch, { recursive: true, force: true });
  if (failure) {
    console.error(failure.message);
    process.exitCode = 1;
  }
}

main();
