// The debug adapter against clients that do what the protocol allows but
// the usual client does not: stops outside every frame and moves from
// them on a long run, breakpoints for several files, broken frames and
// requests at the wrong time, optional arguments left out, arguments out of
// range, and the ways a session ends. Driven by the protocol's own client
// (DebugClient) where the client's framing is right, in raw frames
// (raw_client.js) where it is not.
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { DebugClient } = require('@vscode/debugadapter-testsupport');
const { sourceDir, tempDir } = require('./native.js');
const { RawClient, frame, track, endAll } = require('./raw_client.js');

const adapter = path.join(__dirname, '..', 'bin', 'varlok-debug-adapter');
const fact = path.join(sourceDir, 'examples', 'fact.vl');
// A request gets its answer within this long, or the test fails: far more
// than any move takes, far less than the moves that went through the whole
// run once per line head took.
const ANSWER_MS = 60000;

function write(name, lines) {
  const file = path.join(tempDir(), name);
  fs.writeFileSync(file, lines.join('\n') + '\n');
  return file;
}

// main calls work, whose loop makes some 4.8 * 10^6 events.
const long = write('long.vl', [
  '(def work (n) (i s)',
  '  (do (set i 0)',
  '      (while (< i n)',
  '        (do (set s (+ s i))',
  '            (set i (+ i 1))))',
  '      s))',
  '(def main () (r)',
  '  (do (set r (work 200000))',
  '      (sys 1 r)',
  '      (sys 2 10)))',
]);

async function client() {
  const dc = new DebugClient(process.execPath, adapter, 'varlok');
  dc.defaultTimeout = ANSWER_MS;
  await dc.start();
  track(dc);
  return dc;
}

test.after(endAll);

// A session stopped at the entry of `file` (at main's first line).
async function atEntry(file, extra = {}) {
  const dc = await client();
  const stopped = dc.waitForEvent('stopped');
  await Promise.all([dc.configurationSequence(), dc.launch({ program: file, stopOnEntry: true, ...extra })]);
  await stopped;
  return dc;
}

async function stack(dc) {
  const r = await dc.stackTraceRequest({ threadId: 1 });
  return r.body.stackFrames.map((f) => [f.name, f.line]);
}

async function scope(dc, name, frame = 0) {
  const s = await dc.scopesRequest({ frameId: frame });
  const ref = s.body.scopes.find((x) => x.name === name).variablesReference;
  const v = await dc.variablesRequest({ variablesReference: ref });
  return Object.fromEntries(v.body.variables.map((x) => [x.name, x.value]));
}

// A move, then where it stopped: { reason, description, frames, step }.
async function move(dc, request) {
  const stopped = dc.waitForEvent('stopped');
  await dc[request]({ threadId: 1 });
  const e = await stopped;
  return {
    reason: e.body.reason,
    description: e.body.description,
    frames: await stack(dc),
    step: Number((await scope(dc, 'Machine')).step),
  };
}

test('stops outside every frame show main, and moves from them land where the forward moves did', async () => {
  const dc = await atEntry(long);
  const first = await move(dc, 'stepBackRequest');
  // Evaluation 1: main being entered, shown at its definition.
  assert.deepStrictEqual([first.frames, first.step], [[['main', 7]], 1]);
  const lines = [await move(dc, 'nextRequest'), await move(dc, 'nextRequest'), await move(dc, 'nextRequest')];
  assert.deepStrictEqual(lines.map((s) => s.frames), [[['main', 8]], [['main', 9]], [['main', 10]]]);
  // Out of main: its return, still shown in main.
  const out = await move(dc, 'stepOutRequest');
  assert.deepStrictEqual(out.frames, [['main', 7]]);
  assert.ok(out.step > lines[2].step);
  // Back by lines over the whole of work's loop, to each step seen going
  // forward, then to evaluation 1; and forward from there again.
  for (const want of [...lines].reverse()) {
    const back = await move(dc, 'stepBackRequest');
    assert.deepStrictEqual([back.frames, back.step], [want.frames, want.step]);
  }
  assert.strictEqual((await move(dc, 'stepBackRequest')).step, 1);
  const again = await move(dc, 'nextRequest');
  assert.deepStrictEqual([again.frames, again.step], [lines[0].frames, lines[0].step]);
  // Reverse continue without breakpoints goes back to evaluation 1.
  await move(dc, 'nextRequest');
  const start = await move(dc, 'reverseContinueRequest');
  assert.deepStrictEqual([start.frames, start.step], [[['main', 7]], 1]);
  assert.deepStrictEqual(await scope(dc, 'Locals'), {});
  // Over the call of work and back over it.
  const over = await move(dc, 'nextRequest');
  const past = await move(dc, 'nextRequest');
  assert.deepStrictEqual(past.frames, [['main', 9]]);
  assert.deepStrictEqual((await move(dc, 'stepBackRequest')).step, over.step);
  await dc.stop();
});

// The depth of a stop: its frames, main's own counted for a stop outside
// every frame.
const depth = (s) => s.frames.length;

test('steps back and over land where the line heads seen stepping in say', async () => {
  const dc = await atEntry(fact);
  // Every line head from main's first line on, by steps in: into puts and
  // fact, down fact's recursion and out again.
  const seen = [];
  seen.push(await move(dc, 'stepBackRequest'));
  seen.push(await move(dc, 'stepInRequest'));
  while (seen.length < 160) seen.push(await move(dc, 'stepInRequest'));
  for (let k = 1; k < seen.length; ++k) assert.ok(seen[k].step > seen[k - 1].step);
  assert.ok(Math.max(...seen.map(depth)) >= 4, 'down fact\'s recursion');
  // Back from the last one: each time to the last line head before it with
  // at most as many frames.
  let at = seen.length - 1;
  let backs = 0;
  while (at > 0) {
    let want = at - 1;
    while (want > 0 && depth(seen[want]) > depth(seen[at])) --want;
    const back = await move(dc, 'stepBackRequest');
    assert.deepStrictEqual([back.frames, back.step], [seen[want].frames, seen[want].step], `back from ${at}`);
    at = want;
    ++backs;
  }
  assert.ok(backs < seen.length - 1, 'some steps back passed over calls');
  // Over: each time to the first line head after it with at most as many
  // frames.
  for (at = 0; ;) {
    let want = at + 1;
    while (want < seen.length && depth(seen[want]) > depth(seen[at])) ++want;
    if (want === seen.length) break;
    const over = await move(dc, 'nextRequest');
    assert.deepStrictEqual([over.frames, over.step], [seen[want].frames, seen[want].step], `over from ${at}`);
    at = want;
  }
  await dc.stop();
});

test('a step out stops at the return of the function it started in, and shows what it returned', async () => {
  const dc = await client();
  await dc.initializeRequest({ adapterID: 'varlok', pathFormat: 'path' });
  const initialized = dc.waitForEvent('initialized');
  const launched = dc.launchRequest({ program: fact });
  await initialized;
  await dc.setBreakpointsRequest({ source: { path: fact }, breakpoints: [{ line: 11 }] });
  const hit = dc.waitForEvent('stopped');
  await dc.configurationDoneRequest();
  await launched;
  await hit;
  await move(dc, 'continueRequest');
  const top = await move(dc, 'continueRequest');
  // fact 2, called by main: it calls fact 1 before it returns.
  assert.deepStrictEqual(top.frames, [['fact', 11], ['main', 20]]);
  assert.deepStrictEqual(await scope(dc, 'Locals'), { n: '2' });
  const out = await move(dc, 'stepOutRequest');
  assert.deepStrictEqual([out.frames, out.description], [[['main', 20]], 'fact returned 2']);
  assert.deepStrictEqual(await scope(dc, 'Locals'), { 'fact returned': '2', n: '2' });
  // fact 3 from main, then fact 2 inside it: out to fact 3, then out to
  // main; the value returned is shown in the innermost frame only.
  await move(dc, 'continueRequest');
  const inner = await move(dc, 'continueRequest');
  assert.deepStrictEqual(inner.frames, [['fact', 11], ['fact', 13], ['main', 20]]);
  const once = await move(dc, 'stepOutRequest');
  assert.deepStrictEqual([once.frames, once.description], [[['fact', 13], ['main', 20]], 'fact returned 2']);
  assert.deepStrictEqual(await scope(dc, 'Locals'), { 'fact returned': '2', n: '3' });
  assert.deepStrictEqual(await scope(dc, 'Locals', 1), { n: '3' });
  const twice = await move(dc, 'stepOutRequest');
  assert.deepStrictEqual([twice.frames, twice.description], [[['main', 20]], 'fact returned 6']);
  // A step is not a return: no value shown.
  const next = await move(dc, 'nextRequest');
  assert.deepStrictEqual([next.frames, next.description], [[['main', 21]], undefined]);
  assert.deepStrictEqual(await scope(dc, 'Locals'), { n: '3' });
  await dc.stop();
});

test('a long run: step back from main\'s return answers, and closing the input or SIGTERM then ends the adapter', async () => {
  for (const end of ['close', 'SIGTERM']) {
    const raw = new RawClient();
    await raw.request('initialize', { adapterID: 'varlok' });
    const launched = raw.send('launch', { program: long, stopOnEntry: true });
    await raw.event('initialized');
    await raw.request('configurationDone');
    assert.strictEqual((await raw.response(launched)).success, true);
    await raw.event('stopped', ANSWER_MS);
    await raw.request('stepOut');
    await raw.event('stopped', ANSWER_MS);
    // Asked for and left at once.
    raw.send('stepBack', { threadId: 1 });
    if (end === 'close') raw.process.stdin.end();
    else raw.process.kill('SIGTERM');
    const exit = await Promise.race([raw.exited, new Promise((resolve) => setTimeout(() => resolve(null), ANSWER_MS).unref())]);
    assert.ok(exit, `${end}: the adapter is still running`);
    if (end === 'close') assert.deepStrictEqual(exit, { code: 0, signal: null });
    else assert.deepStrictEqual(exit, { code: null, signal: 'SIGTERM' });
    if (!raw.exit) raw.process.kill('SIGKILL');
  }
});

test('line breakpoints are kept per source: those of other files are refused and leave the program\'s alone', async () => {
  const other = write('other.vl', ['(def main () ()', '  (do (sys 1 1)', '      (sys 1 2)', '      (sys 1 3)', '      (sys 1 4)))']);
  const dc = await client();
  await dc.initializeRequest({ adapterID: 'varlok', pathFormat: 'path' });
  const initialized = dc.waitForEvent('initialized');
  const launched = dc.launchRequest({ program: fact });
  await initialized;
  const ours = await dc.setBreakpointsRequest({ source: { path: fact }, breakpoints: [{ line: 11 }] });
  assert.deepStrictEqual(ours.body.breakpoints.map((b) => [b.verified, b.line]), [[true, 11]]);
  // Line 5 has code in both files.
  const theirs = await dc.setBreakpointsRequest({ source: { path: other }, breakpoints: [{ line: 5 }, { line: 2 }] });
  assert.deepStrictEqual(theirs.body.breakpoints.map((b) => b.verified), [false, false]);
  for (const b of theirs.body.breakpoints) assert.match(b.message, /not the launched program's source \(fact\.vl\)/);
  // The same file by another path is the program's.
  const dotted = path.join(path.dirname(fact), '..', 'examples', 'fact.vl');
  const again = await dc.setBreakpointsRequest({ source: { path: dotted }, breakpoints: [{ line: 11 }, { line: 20 }] });
  assert.deepStrictEqual(again.body.breakpoints.map((b) => [b.verified, b.line]), [[true, 11], [true, 20]]);
  await dc.setBreakpointsRequest({ source: { path: other }, breakpoints: [] });
  const stopped = dc.waitForEvent('stopped');
  await dc.configurationDoneRequest();
  await launched;
  assert.strictEqual((await stopped).body.reason, 'breakpoint');
  assert.deepStrictEqual(await stack(dc), [['main', 20]]);
  assert.deepStrictEqual((await move(dc, 'continueRequest')).frames, [['fact', 11], ['main', 20]]);
  await dc.stop();
});

test('frames that cannot be read are passed over with an error logged, and the next frame is answered', async () => {
  const raw = new RawClient();
  const bad = [
    ['not JSON', Buffer.from('Content-Length: 5\r\n\r\nhello')],
    ['null', Buffer.from('Content-Length: 4\r\n\r\nnull')],
    ['an array', Buffer.from('Content-Length: 5\r\n\r\n[1,2]')],
    ['no Content-Length', Buffer.from('Content-Type: application/json\r\n\r\n')],
    ['a Content-Length that is not a number', Buffer.from('Content-Length: ten\r\n\r\n')],
    ['bytes outside any frame', Buffer.from([0, 255, 13, 10, 13, 10, 200, 1, 2, 3])],
    // Says 200 bytes, holds 2: the frame after it is read as its body.
    ['a body shorter than its Content-Length', Buffer.from('Content-Length: 200\r\n\r\n{}')],
  ];
  for (const [what, bytes] of bad) {
    raw.write(bytes);
    const r = await raw.request('threads', {});
    assert.strictEqual(r.success, true, what);
    assert.deepStrictEqual(r.body.threads.map((t) => t.id), [1], what);
  }
  assert.match(raw.stderr, /not JSON/);
  assert.match(raw.stderr, /shorter than its Content-Length/);
  // A frame split across writes, one byte at a time.
  const seq = 77;
  for (const byte of frame({ seq, type: 'request', command: 'threads' })) raw.write(Buffer.from([byte]));
  assert.strictEqual((await raw.response(seq)).success, true);
  // Messages that are not requests get nothing; malformed requests an error.
  raw.write(frame({ type: 'event', event: 'stopped', seq: 3 }));
  raw.write(frame({ type: 'request', seq: 78, command: 42 }));
  assert.strictEqual((await raw.response(78)).success, false);
  const nulled = raw.send('threads', null);
  assert.match((await raw.response(nulled)).message, /arguments must be an object/);
  assert.match((await raw.request('flyAway', {})).message, /not a request of this adapter/);
  // A body too long to keep is passed over as it comes.
  raw.write(Buffer.from('Content-Length: 40000000\r\n\r\n'));
  for (let k = 0; k < 40; ++k) raw.write(Buffer.alloc(1000000, 0x41));
  assert.strictEqual((await raw.request('threads', {})).success, true);
  assert.strictEqual(raw.exit, undefined);
  await raw.close();
  assert.deepStrictEqual(raw.exit, { code: 0, signal: null });
});

test('moves and reads before a launch, after a failed launch or after a source that does not compile get error responses', async () => {
  const bad = write('bad.vl', ['(def main () ()', '  (sys 1 1)']);
  const requests = [
    ['next', { threadId: 1 }], ['stepBack', { threadId: 1 }], ['stepIn', { threadId: 1 }],
    ['stepOut', { threadId: 1 }], ['continue', { threadId: 1 }], ['reverseContinue', { threadId: 1 }],
    ['stackTrace', { threadId: 1 }], ['scopes', { frameId: 0 }], ['variables', { variablesReference: 1 }],
  ];
  const cases = [
    ['before a launch', null, /no program is launched/],
    ['after a failed launch', { program: path.join(tempDir(), 'missing.vl') }, /no program is launched/],
    ['after a source that does not compile', { program: bad }, /not running|has ended/],
  ];
  for (const [when, launch, message] of cases) {
    const raw = new RawClient();
    assert.strictEqual((await raw.request('initialize', { adapterID: 'varlok' })).success, true, when);
    if (launch) await raw.request('launch', launch);
    for (const [command, args] of requests) {
      const r = await raw.request(command, args);
      assert.strictEqual(r.success, false, `${command} ${when}`);
      assert.match(r.message, message, `${command} ${when}`);
    }
    assert.strictEqual((await raw.request('threads', {})).success, true, when);
    assert.strictEqual(raw.exit, undefined, when);
    await raw.close();
  }
});

test('initialize without pathFormat: paths are the default, and the launch waits for configurationDone', async () => {
  const raw = new RawClient();
  const init = await raw.request('initialize', { adapterID: 'varlok' });
  assert.strictEqual(init.success, true, init.message);
  assert.strictEqual(init.body.supportsStepBack, true);
  const launched = raw.send('launch', { program: fact });
  await raw.event('initialized');
  // Nothing runs before the configuration is done.
  const set = await raw.request('setBreakpoints', { source: { path: fact }, breakpoints: [{ line: 11 }] });
  assert.deepStrictEqual(set.body.breakpoints.map((b) => b.verified), [true]);
  assert.strictEqual((await raw.response(launched)).success, true);
  assert.strictEqual(raw.messages.some((m) => m.event === 'stopped' || m.event === 'terminated'), false);
  await raw.request('configurationDone');
  assert.strictEqual((await raw.event('stopped')).body.reason, 'breakpoint');
  const frames = await raw.request('stackTrace', { threadId: 1 });
  assert.deepStrictEqual(frames.body.stackFrames.map((f) => [f.name, f.line]), [['fact', 11], ['main', 20]]);
  // Only paths are taken.
  const other = new RawClient();
  assert.match((await other.request('initialize', { adapterID: 'varlok', pathFormat: 'uri' })).message, /pathFormat/);
  await other.close();
  await raw.close();
});

test('out-of-range breakpoints and launch arguments are refused with a reason', async () => {
  const counting = write('count.vl', ['(let count)', '(def main () ()', '  (do (set count 1)', '      (set count 2)))']);
  const dc = await atEntry(counting);
  const globals = (await dc.scopesRequest({ frameId: 0 })).body.scopes.find((s) => s.name === 'Globals');
  const info = await dc.dataBreakpointInfoRequest({ variablesReference: globals.variablesReference, name: 'count' });
  const data = await dc.setDataBreakpointsRequest({
    breakpoints: ['abc', '-1', '99999999', '', info.body.dataId, String(Number(info.body.dataId) + 1), 7]
      .map((dataId) => ({ dataId })),
  });
  assert.deepStrictEqual(data.body.breakpoints.map((b) => b.verified), [false, false, false, false, true, false, false]);
  for (const b of data.body.breakpoints.filter((x) => !x.verified)) assert.match(b.message, /not the data id of a global/);
  const read = await dc.setDataBreakpointsRequest({ breakpoints: [{ dataId: info.body.dataId, accessType: 'read' }] });
  assert.match(read.body.breakpoints[0].message, /only stores/);
  const lines = await dc.setBreakpointsRequest({
    source: { path: counting },
    breakpoints: [-4, 0, 2.5, 'x', null, 3, 99].map((line) => ({ line })),
  });
  assert.deepStrictEqual(lines.body.breakpoints.map((b) => [b.verified, b.line]),
    [[false, -4], [false, 0], [false, undefined], [false, undefined], [false, undefined], [true, 3], [false, 99]]);
  assert.match(lines.body.breakpoints[0].message, /numbered from 1/);
  assert.match(lines.body.breakpoints[2].message, /whole number/);
  const functions = await dc.setFunctionBreakpointsRequest({ breakpoints: [{ name: 3 }, {}, { name: 'main' }] });
  assert.deepStrictEqual(functions.body.breakpoints.map((b) => b.verified), [false, false, true]);
  await dc.stop();
  for (const stopAtStep of ['abc', 0, -1, 1.5, '3', true]) {
    const raw = new RawClient();
    await raw.request('initialize', { adapterID: 'varlok' });
    const r = await raw.request('launch', { program: counting, stopAtStep });
    assert.strictEqual(r.success, false, JSON.stringify(stopAtStep));
    assert.match(r.message, /stopAtStep must be a whole number/);
    await raw.close();
  }
  const raw = new RawClient();
  await raw.request('initialize', { adapterID: 'varlok' });
  const launched = raw.send('launch', { program: counting, stopAtStep: 3 });
  await raw.event('initialized');
  await raw.request('configurationDone');
  assert.strictEqual((await raw.response(launched)).success, true);
  assert.strictEqual((await raw.event('stopped')).body.reason, 'step');
  const machine = await raw.request('variables', { variablesReference: 2 });
  assert.strictEqual(machine.body.variables.find((v) => v.name === 'step').value, '3');
  for (const [command, args] of [['scopes', { frameId: 5 }], ['scopes', { frameId: 'a' }], ['variables', { variablesReference: 'x' }], ['variables', { variablesReference: 999999 }]]) {
    assert.strictEqual((await raw.request(command, args)).success, false, `${command} ${JSON.stringify(args)}`);
  }
  await raw.close();
});

test('disconnect ends the adapter while its input is still open', async () => {
  const raw = new RawClient();
  await raw.request('initialize', { adapterID: 'varlok' });
  const launched = raw.send('launch', { program: fact, stopOnEntry: true });
  await raw.event('initialized');
  await raw.request('configurationDone');
  await raw.response(launched);
  await raw.event('stopped');
  assert.strictEqual((await raw.request('disconnect', {})).success, true);
  assert.deepStrictEqual(await raw.exited, { code: 0, signal: null });
});
