// The debug adapter driven by the protocol's own test client
// (@vscode/debugadapter-testsupport's DebugClient): launches, line, function
// and data breakpoints, each kind of step, step back and reverse continue,
// frames and variables at known points of the examples, a fatal error's
// stop and a run to the step limit.
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { DebugClient } = require('@vscode/debugadapter-testsupport');
const { sourceDir, programs, nativeRun, tempDir } = require('./native.js');
const { track, endAll } = require('./raw_client.js');

const adapter = path.join(__dirname, '..', 'bin', 'varlok-debug-adapter');
const example = (name) => path.join(sourceDir, 'examples', name);
const program = (name) => path.join(sourceDir, 'tests', 'programs', name);

// Starts a session on `file`: breakpoints are set once the adapter is
// initialized; resolves with the client, the breakpoints' replies, the
// first stop (a promise) and the output collected so far (it keeps growing).
test.after(endAll);

async function session(file, { stdin, lines = [], functions = [], stopOnEntry = false } = {}) {
  const dc = new DebugClient(process.execPath, adapter, 'varlok');
  dc.defaultTimeout = Number(process.env.VARLOK_DAP_TIMEOUT || 600000);
  await dc.start();
  track(dc);
  const out = { text: '', exit: null };
  dc.on('output', (e) => { out.text += e.body.output; });
  dc.on('exited', (e) => { out.exit = e.body.exitCode; });
  await dc.initializeRequest({ adapterID: 'varlok', linesStartAt1: true, columnsStartAt1: true, pathFormat: 'path' });
  const initialized = dc.waitForEvent('initialized');
  const launched = dc.launchRequest({ program: file, stdin, stopOnEntry });
  await initialized;
  const set = await dc.setBreakpointsRequest({
    source: { path: file }, breakpoints: lines.map((line) => ({ line })),
  });
  const fset = await dc.setFunctionBreakpointsRequest({ breakpoints: functions.map((name) => ({ name })) });
  // The first stop can come in the same read as the reply to
  // configurationDone, so its listener is set before the request.
  const stopped = new Promise((resolve) => dc.once('stopped', resolve));
  await dc.configurationDoneRequest();
  await launched;
  return { dc, out, stopped, breakpoints: set.body.breakpoints, functionBreakpoints: fset.body.breakpoints };
}

// Where the thread stands: [[function, line], ...] innermost first.
async function stack(dc) {
  const r = await dc.stackTraceRequest({ threadId: 1 });
  return r.body.stackFrames.map((f) => [f.name, f.line]);
}

// The variables of a scope of frame `frame` by scope name: {name: value}.
async function scope(dc, name, frame = 0) {
  const s = await dc.scopesRequest({ frameId: frame });
  const ref = s.body.scopes.find((x) => x.name === name).variablesReference;
  const v = await dc.variablesRequest({ variablesReference: ref });
  return Object.fromEntries(v.body.variables.map((x) => [x.name, x.value]));
}

async function move(dc, request, reason = 'step') {
  const stopped = dc.waitForEvent('stopped');
  await dc[request]({ threadId: 1 });
  const e = await stopped;
  assert.strictEqual(e.body.reason, reason, request);
  return stack(dc);
}

async function ends(dc, request, out) {
  const terminated = dc.waitForEvent('terminated');
  await dc[request]({ threadId: 1 });
  await terminated;
  return out;
}

test('a launch without breakpoints gives varlok\'s output and exit status, on every example and test program', async () => {
  for (const p of programs()) {
    const want = nativeRun(p.file, p.stdin);
    const dc = new DebugClient(process.execPath, adapter, 'varlok');
    dc.defaultTimeout = Number(process.env.VARLOK_DAP_TIMEOUT || 600000);
    await dc.start();
    track(dc);
    let text = '';
    let exit = null;
    dc.on('output', (e) => { text += e.body.output; });
    dc.on('exited', (e) => { exit = e.body.exitCode; });
    let stop = null;
    const first = new Promise((resolve) => {
      dc.on('stopped', (e) => { stop = e; resolve(); });
      dc.on('terminated', () => resolve());
    });
    await Promise.all([dc.configurationSequence(), dc.launch({ program: p.file, stdin: p.stdin })]);
    await first;
    if (stop) {
      // A fatal error stops at its line first.
      assert.strictEqual(stop.body.reason, 'exception', p.name);
      assert.strictEqual(stop.body.text, want.stdout.toString('latin1').trimEnd().split('\n').pop(), p.name);
      const terminated = dc.waitForEvent('terminated');
      await dc.continueRequest({ threadId: 1 });
      await terminated;
    }
    assert.strictEqual(text, want.stdout.toString('utf8'), `${p.name}: output`);
    assert.strictEqual(exit, want.status, `${p.name}: exit status`);
    await dc.stop();
  }
});

test('line breakpoints: moved to the next line with code or refused; hits show frames and parameters', async () => {
  const { dc, breakpoints, stopped } = await session(example('fact.vl'), { lines: [11, 9, 4, 40] });
  assert.deepStrictEqual(breakpoints.map((b) => [b.verified, b.line]),
    [[true, 11], [true, 11], [true, 5], [false, 40]]);
  assert.match(breakpoints[3].message, /no code/);
  await stopped;
  // main's first call of puts stops before fact is called.
  assert.deepStrictEqual(await stack(dc), [['puts', 5], ['main', 19]]);
  await dc.setBreakpointsRequest({ source: { path: example('fact.vl') }, breakpoints: [{ line: 11 }] });
  assert.deepStrictEqual(await move(dc, 'continueRequest', 'breakpoint'), [['fact', 11], ['main', 20]]);
  assert.deepStrictEqual(await scope(dc, 'Locals'), { n: '0' });
  assert.deepStrictEqual(await scope(dc, 'Locals', 1), { n: '0' });
  assert.deepStrictEqual(await move(dc, 'continueRequest', 'breakpoint'), [['fact', 11], ['main', 20]]);
  assert.deepStrictEqual(await scope(dc, 'Locals'), { n: '1' });
  assert.deepStrictEqual(await move(dc, 'continueRequest', 'breakpoint'),
    [['fact', 11], ['main', 20]]);
  assert.deepStrictEqual(await scope(dc, 'Locals'), { n: '2' });
  assert.deepStrictEqual(await move(dc, 'continueRequest', 'breakpoint'),
    [['fact', 11], ['fact', 13], ['main', 20]]);
  assert.deepStrictEqual(await scope(dc, 'Locals'), { n: '1' });
  assert.deepStrictEqual(await scope(dc, 'Locals', 1), { n: '2' });
  // Back to the hit before, and to the one before that.
  assert.deepStrictEqual(await move(dc, 'reverseContinueRequest', 'breakpoint'), [['fact', 11], ['main', 20]]);
  assert.deepStrictEqual(await scope(dc, 'Locals'), { n: '2' });
  assert.deepStrictEqual(await move(dc, 'reverseContinueRequest', 'breakpoint'), [['fact', 11], ['main', 20]]);
  assert.deepStrictEqual(await scope(dc, 'Locals'), { n: '1' });
  await dc.stop();
});

test('steps: over, in, out and back through fact.vl', async () => {
  const { dc, out, stopped } = await session(example('fact.vl'), { stopOnEntry: true });
  await stopped;
  assert.deepStrictEqual(await stack(dc), [['main', 16]]);
  assert.deepStrictEqual(await move(dc, 'nextRequest'), [['main', 17]]);
  assert.deepStrictEqual(await move(dc, 'nextRequest'), [['main', 18]]);
  assert.deepStrictEqual(await move(dc, 'nextRequest'), [['main', 19]]);
  assert.strictEqual(out.text, '0');
  assert.deepStrictEqual(await move(dc, 'stepInRequest'), [['puts', 5], ['main', 19]]);
  // puts's parameter is the string's Memory index; its local is not set yet.
  const putsLocals = await scope(dc, 'Locals');
  assert.deepStrictEqual(Object.keys(putsLocals), ['s', 'i']);
  assert.ok(Number(putsLocals.s) > 2, putsLocals.s);
  assert.deepStrictEqual(await move(dc, 'stepInRequest'), [['puts', 6], ['main', 19]]);
  assert.deepStrictEqual(await move(dc, 'stepOutRequest'), [['main', 19]]);
  assert.strictEqual(out.text, '0! = ');
  assert.deepStrictEqual(await move(dc, 'nextRequest'), [['main', 20]]);
  // Over the whole recursion of fact 0.
  assert.deepStrictEqual(await move(dc, 'nextRequest'), [['main', 21]]);
  assert.strictEqual(out.text, '0! = 1');
  assert.deepStrictEqual(await move(dc, 'stepBackRequest'), [['main', 20]]);
  assert.deepStrictEqual(await move(dc, 'stepBackRequest'), [['main', 19]]);
  assert.deepStrictEqual(await move(dc, 'stepBackRequest'), [['main', 18]]);
  assert.deepStrictEqual(await scope(dc, 'Locals'), { n: '0' });
  // Forward again by the same steps lands where it did.
  assert.deepStrictEqual(await move(dc, 'nextRequest'), [['main', 19]]);
  await dc.stop();
});

test('a function breakpoint stops in its body with its parameters', async () => {
  const { dc, functionBreakpoints, stopped } = await session(example('fact.vl'), { functions: ['fact', 'nothing'] });
  assert.deepStrictEqual(functionBreakpoints.map((b) => b.verified), [true, false]);
  await stopped;
  assert.deepStrictEqual(await stack(dc), [['fact', 11], ['main', 20]]);
  assert.deepStrictEqual(await scope(dc, 'Locals'), { n: '0' });
  await dc.stop();
});

test('a data breakpoint on a global stops after each store into it', async () => {
  const file = path.join(tempDir(), 'count.vl');
  fs.writeFileSync(file, [
    '(let count)',
    '(let other)',
    '(def bump (k) ()',
    '  (set count (+ count k)))',
    '(def main () (i)',
    '  (do (set i 0)',
    '      (set other 7)',
    '      (while (< i 3)',
    '        (do (bump i)',
    '            (set i (+ i 1))))))',
    '',
  ].join('\n'));
  const { dc, stopped } = await session(file, { stopOnEntry: true });
  await stopped;
  const s = await dc.scopesRequest({ frameId: 0 });
  const globalsRef = s.body.scopes.find((x) => x.name === 'Globals').variablesReference;
  const info = await dc.dataBreakpointInfoRequest({ variablesReference: globalsRef, name: 'count' });
  assert.ok(info.body.dataId);
  await dc.setDataBreakpointsRequest({ breakpoints: [{ dataId: info.body.dataId }] });
  const seen = [];
  for (let k = 0; k < 3; ++k) {
    const where = await move(dc, 'continueRequest', 'data breakpoint');
    assert.deepStrictEqual(where[0], ['bump', 4]);
    const g = await scope(dc, 'Globals');
    seen.push([g.count, g.other]);
  }
  assert.deepStrictEqual(seen, [['0', '7'], ['1', '7'], ['3', '7']]);
  assert.deepStrictEqual(await move(dc, 'reverseContinueRequest', 'data breakpoint'), [['bump', 4], ['main', 9]]);
  assert.strictEqual((await scope(dc, 'Globals')).count, '1');
  await dc.stop();
});

test('the machine scope shows the stack and the heap top', async () => {
  const { dc, stopped } = await session(example('fact.vl'), { lines: [11] });
  await stopped;
  await move(dc, 'continueRequest', 'breakpoint');
  await move(dc, 'continueRequest', 'breakpoint');
  await move(dc, 'continueRequest', 'breakpoint');
  // fact 1 called by fact 2 called by main: two frames of fact on main's.
  const m = await scope(dc, 'Machine');
  assert.ok(Number(m.SP) > 100000 && m.SP === m.FP, JSON.stringify(m));
  assert.ok(Number(m['heap top']) > 2);
  const s = await dc.scopesRequest({ frameId: 0 });
  const machineRef = s.body.scopes.find((x) => x.name === 'Machine').variablesReference;
  const v = await dc.variablesRequest({ variablesReference: machineRef });
  const stackRef = v.body.variables.find((x) => x.name === 'stack').variablesReference;
  const words = (await dc.variablesRequest({ variablesReference: stackRef })).body.variables;
  // The top word is fact 1's saved FP; the one below it is its parameter.
  assert.strictEqual(words[0].name, `[${m.SP}]`);
  assert.strictEqual(words[1].value, '1');
  await dc.stop();
});

test('a fatal error stops at its line with its message, then the run exits with varlok\'s status', async () => {
  const { dc, out, stopped } = await session(program('error_division_by_zero.vl'));
  const e = await stopped;
  assert.strictEqual(e.body.reason, 'exception');
  assert.strictEqual(e.body.text, 'error: division by zero');
  assert.deepStrictEqual(await stack(dc), [['mod', 3], ['main', 8]]);
  assert.deepStrictEqual(await scope(dc, 'Locals'), { a: '10', b: '0' });
  assert.strictEqual(out.text, '1\n0\n0\nerror: division by zero\n');
  await ends(dc, 'continueRequest', out);
  assert.strictEqual(out.exit, 1);
  await dc.stop();
});

test('a source that does not compile ends the session with varlokc\'s error line and status', async () => {
  const file = path.join(tempDir(), 'bad.vl');
  fs.writeFileSync(file, '(def main () ()\n  (sys 1 1)\n');
  const want = nativeRun(file, null);
  const dc = new DebugClient(process.execPath, adapter, 'varlok');
  await dc.start();
  track(dc);
  let text = '';
  let exit = null;
  dc.on('output', (e) => { text += e.body.output; });
  dc.on('exited', (e) => { exit = e.body.exitCode; });
  const terminated = dc.waitForEvent('terminated');
  await dc.initializeRequest({ adapterID: 'varlok', pathFormat: 'path' });
  await dc.launchRequest({ program: file });
  await terminated;
  assert.strictEqual(text, want.stdout.toString());
  assert.strictEqual(exit, want.status);
  await dc.stop();
});

test('a run to the step limit stops with varlok\'s error line', async () => {
  const file = path.join(tempDir(), 'forever.vl');
  fs.writeFileSync(file, '(def main () (i)\n  (while 1\n    (set i (+ i 1))))\n');
  const want = nativeRun(file, null);
  const { dc, out, stopped } = await session(file);
  const e = await stopped;
  assert.strictEqual(e.body.reason, 'exception');
  assert.strictEqual(e.body.text, 'error: infinite loop');
  assert.strictEqual((await stack(dc))[0][0], 'main');
  await ends(dc, 'continueRequest', out);
  assert.strictEqual(out.text, want.stdout.toString());
  assert.strictEqual(out.exit, want.status);
  await dc.stop();
});

test('while the run is being recorded, steps and continues stop at their targets, and a pause where the recording stands', async () => {
  const file = path.join(tempDir(), 'counting.vl');
  fs.writeFileSync(file, '(def main () (i)\n  (while 1\n    (set i (+ i 1))))\n');
  const { dc, out, stopped } = await session(file, { stopOnEntry: true });
  assert.strictEqual((await stopped).body.reason, 'entry');
  assert.deepStrictEqual(await stack(dc), [['main', 2]]);
  assert.deepStrictEqual(await move(dc, 'nextRequest'), [['main', 3]]);
  assert.deepStrictEqual(await move(dc, 'stepInRequest'), [['main', 3]]);
  assert.deepStrictEqual(await scope(dc, 'Locals'), { i: '1' });
  await dc.setBreakpointsRequest({ source: { path: file }, breakpoints: [{ line: 3 }] });
  // A pause close behind a continue comes while the run is still being
  // recorded; the breakpoint's next hit comes first.
  for (const i of ['2', '3']) {
    const next = dc.waitForEvent('stopped');
    await Promise.all([dc.continueRequest({ threadId: 1 }), dc.pauseRequest({ threadId: 1 })]);
    assert.strictEqual((await next).body.reason, 'breakpoint');
    assert.deepStrictEqual(await scope(dc, 'Locals'), { i });
  }
  // Without breakpoints the pause stops the continue inside the loop: the
  // steps and continues before it recorded only what they needed.
  await dc.setBreakpointsRequest({ source: { path: file }, breakpoints: [] });
  const paused = dc.waitForEvent('stopped');
  await Promise.all([dc.continueRequest({ threadId: 1 }), dc.pauseRequest({ threadId: 1 })]);
  assert.strictEqual((await paused).body.reason, 'pause');
  assert.strictEqual((await stack(dc))[0][0], 'main');
  const i = Number((await scope(dc, 'Locals')).i);
  assert.ok(i > 3 && i < 100000000 / 4, `paused at i = ${i}`);
  // A step from there is a step within the recorded part.
  const [[name, line]] = await move(dc, 'nextRequest');
  assert.ok(name === 'main' && (line === 2 || line === 3), `stepped to ${name} line ${line}`);
  // Going on from there reaches the step limit as varlok does.
  const limit = dc.waitForEvent('stopped');
  await dc.continueRequest({ threadId: 1 });
  assert.strictEqual((await limit).body.text, 'error: infinite loop');
  await ends(dc, 'continueRequest', out);
  assert.strictEqual(out.exit, nativeRun(file, null).status);
  await dc.stop();
});

// goToWrite: a variable's value followed to the write it came from, and from
// there to the writes of the words it was read from. Each case names the
// variable at the breakpoint on line 9 and the write it must reach.
test('goToWrite goes to the write of a variable\'s value, its sources\' writes, the next write and read', async () => {
  const file = path.join(tempDir(), 'origin.vl');
  fs.writeFileSync(file, [
    '(let total)',
    '(def add (a b) (s)',
    '  (do (set s (+ a b)) (set total (+ total s)) s))',
    '(def main () (x y)',
    '  (do (set total 1)',
    '      (set y 3)',
    '      (set y (+ y 4))',
    '      (set x (* y 2))',
    '      (sys 1 (add x total))))',
    '',
  ].join('\n'));
  const { dc, stopped } = await session(file, { lines: [9] });
  await stopped;
  const refs = async () => {
    const s = await dc.scopesRequest({ frameId: 0 });
    const ref = (name) => s.body.scopes.find((x) => x.name === name).variablesReference;
    const machine = await dc.variablesRequest({ variablesReference: ref('Machine') });
    return { locals: ref('Locals'), globals: ref('Globals'), stack: machine.body.variables.find((v) => v.name === 'stack').variablesReference };
  };
  const words = async (ref) => Object.fromEntries((await dc.variablesRequest({ variablesReference: ref })).body.variables
    .map((v) => [v.name, Number(v.memoryReference)]));
  let r = await refs();
  const locals = await words(r.locals);
  const total = (await words(r.globals)).total;
  const stackWords = await words(r.stack);
  const fp = Number((await dc.variablesRequest({ variablesReference: 2 })).body.variables.find((v) => v.name === 'FP').value);
  assert.ok(stackWords[`[${fp}]`] === fp, 'the stack word that keeps main\'s caller\'s FP');
  // Asks, waits for the stop when one is due; gives the reply and where the thread stands.
  async function follow(args, found = true) {
    const stop = found ? dc.waitForEvent('stopped') : null;
    const reply = await dc.customRequest('goToWrite', args);
    assert.strictEqual(reply.body.found, found, JSON.stringify(args));
    if (!found) return { reply: reply.body, where: await stack(dc) };
    const e = await stop;
    assert.strictEqual(e.body.reason, 'goto');
    return { reply: reply.body, where: await stack(dc), description: e.body.description };
  }
  const cases = [
    { variable: () => ({ variablesReference: r.locals, name: 'x' }), value: 14, line: 8, sources: ['y (main)'] },
    { variable: () => ({ variablesReference: r.locals, name: 'y' }), value: 7, line: 7, sources: ['y (main)'] },
    { variable: () => ({ variablesReference: r.globals, name: 'total' }), value: 1, line: 5, sources: [] },
    { variable: () => ({ address: total }), value: 1, line: 5, sources: [] },
    // Written by main's frame, on the line of its definition.
    { variable: () => ({ variablesReference: r.stack, name: `[${fp}]` }), value: 100000, line: 4, sources: [], frameless: true },
  ];
  for (const c of cases) {
    const { reply, where, description } = await follow(c.variable());
    assert.strictEqual(reply.value, c.value, JSON.stringify(c));
    assert.strictEqual(reply.line, c.line, JSON.stringify(c));
    assert.deepStrictEqual(reply.sources.map((s) => s.name), c.sources, JSON.stringify(c));
    if (!c.frameless) assert.deepStrictEqual(where[0], ['main', c.line]);
    assert.match(description, new RegExp(`the write of .*: ${c.value}$`));
    // From the write the breakpoint lies ahead again.
    await move(dc, 'continueRequest', 'breakpoint');
    r = await refs();
  }

  // x = 14 came from y = 7, which came from y = 3, which came from no word;
  // nothing wrote y before that.
  const x = await follow({ variablesReference: r.locals, name: 'x' });
  assert.strictEqual(x.reply.sources[0].address, locals.y);
  const seven = await follow({ follow: 'sourceWrite', ...x.reply.sources[0] });
  assert.deepStrictEqual([seven.reply.value, seven.reply.line], [7, 7]);
  const three = await follow({ follow: 'sourceWrite', ...seven.reply.sources[0] });
  assert.deepStrictEqual([three.reply.value, three.reply.line, three.reply.sources], [3, 6, []]);
  const none = await follow({ address: locals.y }, false);
  assert.strictEqual(none.reply.at, three.reply.at, 'the program stays');
  assert.deepStrictEqual(none.where[0], ['main', 6]);
  const next = await follow({ address: locals.y, follow: 'nextWrite' });
  assert.deepStrictEqual(next.where[0], ['main', 7]);
  assert.strictEqual((await scope(dc, 'Locals')).y, '7');
  await follow({ address: locals.y, follow: 'lastWrite' });
  const read = await follow({ address: locals.y, follow: 'nextRead' });
  assert.ok(read.reply.at > three.reply.at && read.reply.at < seven.reply.at, JSON.stringify(read.reply));

  // The value add returned, followed to the beginning of its evaluation.
  await move(dc, 'continueRequest', 'breakpoint');
  await move(dc, 'stepInRequest');
  await move(dc, 'stepOutRequest');
  r = await refs();
  const shown = await scope(dc, 'Locals');
  assert.strictEqual(shown['add returned'], '15');
  const back = await follow({ variablesReference: r.locals, name: 'add returned' });
  assert.strictEqual(back.reply.follow, 'returned');
  assert.ok(!('add returned' in (await scope(dc, 'Locals'))));

  // What cannot be followed is refused.
  for (const args of [{ variablesReference: r.locals, name: 'nothing' }, { address: -1 }, { address: 5, follow: 'sideways' },
    { variablesReference: 2, name: 'SP' }]) {
    await assert.rejects(dc.customRequest('goToWrite', args), undefined, JSON.stringify(args));
  }
  await dc.stop();
});
