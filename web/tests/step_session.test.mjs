// The parts of the step-through view that need no page, driven from node:
// the session with the run worker (a scripted worker stands in for it), the
// breakpoints and the pattern they stop at, a node's key, and the table of
// keys.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createStepSession, MOVE } from '../js/step_session.js';
import { createBreakpoints } from '../js/step_breakpoints.js';
import { parseKey, keyNumber, NO_PAIR_KEY } from '../js/node_key.js';
import { STEP_KEYS, keyMap, helpText, toolbarRows, titleOf } from '../js/step_keys.js';

const point = (step, extra = {}) => ({ kind: 'enter', step, event: step, total: null, active: [], ...extra });

// A worker whose replies the test hands out one by one: sent() lists the
// requests, answer(reply) settles the oldest one still open.
function scriptedWorker() {
  const open = [];
  const sent = [];
  const send = (message) => {
    sent.push(message);
    return new Promise((resolve, reject) => open.push({ resolve, reject }));
  };
  return {
    send,
    sent,
    answer: (reply) => open.shift().resolve(reply),
    fail: (message) => open.shift().reject(new Error(message)),
    waiting: () => open.length,
  };
}

function heard() {
  const events = [];
  const listener = {};
  for (const name of ['busy', 'point', 'timed', 'failed', 'answered', 'progress']) {
    listener[name] = (...args) => events.push([name, ...args]);
  }
  return { events, listener, names: () => events.map((e) => e[0]) };
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

test('a session sends one request at a time and tells what each came to', async () => {
  const worker = scriptedWorker();
  const log = heard();
  const session = createStepSession(worker.send, log.listener);
  // Nothing is sent before a run is opened.
  assert.equal(await session.move(MOVE.toEvaluation, 3), null);
  assert.equal(worker.sent.length, 0);

  const opened = session.open(Uint8Array.of(1, 2), Uint8Array.of());
  assert.equal(session.busy, true);
  assert.deepEqual(worker.sent[0], { type: 'stepOpen', object: Uint8Array.of(1, 2), input: Uint8Array.of() });
  // A move asked for while one is on its way is dropped, not queued.
  assert.equal(await session.move(MOVE.toEvaluation, 2), null);
  assert.equal(worker.sent.length, 1);
  worker.answer({ type: 'stepped', point: point(1), ms: 0.5, globals: [{ name: 'g', at: 90 }], memory: { recordedSteps: 1 } });
  assert.deepEqual(await opened, point(1));
  assert.deepEqual(log.names(), ['busy', 'point', 'timed', 'busy', 'answered']);
  assert.deepEqual(log.events[1], ['point', point(1), 0.5]);
  assert.deepEqual(session.globals, [{ name: 'g', at: 90 }]);
  assert.equal(session.busy, false);

  // A move carries its numbers and pattern; a point with a total means the
  // whole run is recorded.
  const moved = session.move(MOVE.next, 0, 0, 0, { calls: true });
  assert.deepEqual(worker.sent[1], { type: 'stepMove', move: MOVE.next, a: 0, b: 0, c: 0, pattern: { calls: true } });
  worker.answer({ type: 'stepped', point: point(7, { total: 40 }), ms: 1 });
  assert.equal((await moved).step, 7);
  assert.equal(session.recorded, true);
  assert.deepEqual(session.globals, [{ name: 'g', at: 90 }], 'a reply without globals keeps them');
  assert.deepEqual(session.history.map((h) => h.step), [1, 7]);

  // Stopped (the worker was replaced): no point, nothing shown, not busy.
  log.events.length = 0;
  const stopped = session.move(MOVE.toEnd);
  worker.answer({ type: 'stopped' });
  assert.equal(await stopped, null);
  assert.deepEqual(log.names(), ['busy', 'busy', 'answered']);
  assert.equal(session.point.step, 7);

  // A worker that fails: told once, and the next move goes out.
  log.events.length = 0;
  const failed = session.move(MOVE.toEvaluation, 9);
  worker.fail('the core broke off');
  assert.equal(await failed, null);
  assert.deepEqual(log.events.filter((e) => e[0] === 'failed'), [['failed', 'the core broke off']]);
  assert.equal(session.busy, false);
  session.move(MOVE.toEvaluation, 9);
  assert.equal(worker.waiting(), 1);
  worker.answer({ type: 'stepped', point: point(9), ms: 1 });
  await settle();

  // Counts are no move: they answer with the counts and leave the moves' count alone.
  log.events.length = 0;
  const counts = session.counts();
  assert.deepEqual(worker.sent[worker.sent.length - 1], { type: 'stepCounts' });
  worker.answer({ type: 'stepCounts', counts: { p4: 3 }, ms: 1 });
  assert.deepEqual(await counts, { p4: 3 });
  assert.deepEqual(log.names(), ['busy', 'busy']);
});

test('the recording goes on slice by slice until it is done, and stops for a new run', async () => {
  const worker = scriptedWorker();
  const log = heard();
  const session = createStepSession(worker.send, log.listener);
  const opened = session.open(Uint8Array.of(1), Uint8Array.of());
  worker.answer({ type: 'stepped', point: point(1), ms: 1 });
  await opened;
  const recording = session.record();
  for (let k = 1; k <= 3; k++) {
    await settle();
    assert.deepEqual(worker.sent[worker.sent.length - 1], { type: 'stepRecord' }, `slice ${k}`);
    worker.answer({ type: 'recorded', done: k === 3, memory: { recordedSteps: k * 100 } });
  }
  await recording;
  assert.equal(session.recorded, true);
  assert.equal(session.memory.recordedSteps, 300);
  assert.equal(log.names().filter((n) => n === 'progress').length, 3);
  const slices = worker.sent.length;
  await settle();
  assert.equal(worker.sent.length, slices, 'nothing more once recorded');

  // A new run opened while a slice of the old one is on its way: the old
  // slice's reply changes nothing and its loop ends.
  const again = session.open(Uint8Array.of(2), Uint8Array.of());
  worker.answer({ type: 'stepped', point: point(1), ms: 1 });
  await again;
  const old = session.record();
  await settle();
  assert.deepEqual(worker.sent[worker.sent.length - 1], { type: 'stepRecord' });
  const newer = session.open(Uint8Array.of(3), Uint8Array.of());
  assert.deepEqual(worker.sent[worker.sent.length - 1].object, Uint8Array.of(3));
  worker.answer({ type: 'recorded', done: true, memory: { recordedSteps: 999 } });
  worker.answer({ type: 'stepped', point: point(1), ms: 1 });
  await Promise.all([old, newer]);
  const sent = worker.sent.length;
  await settle();
  assert.equal(worker.sent.length, sent, 'the old loop sends nothing more');
  assert.equal(session.recorded, false, 'the old run\'s last slice does not finish the new one');
  assert.notEqual(session.memory.recordedSteps, 999);
});

test('a node key: the list or word and the pair it names, and the step engine\'s number for it', () => {
  for (const [key, list, pair, number] of [
    ['p0', true, 0, 0], ['a0', false, 0, 1], ['p7', true, 7, 14], ['a7', false, 7, 15],
    ['p12', true, 12, 24], ['a13', false, 13, 27], ['a109999', false, 109999, 219999],
  ]) {
    assert.deepEqual(parseKey(key), { list, pair }, key);
    assert.equal(keyNumber(key), number, key);
  }
  assert.deepEqual(parseKey(NO_PAIR_KEY), { list: false, pair: 0 });
  for (const text of ['', 'p', 'a', 'x7', 'P7', 'p-1', 'p7a', ' p7', 'p 7', 'p1.5', 'pa7', undefined, null, 7]) {
    assert.equal(parseKey(text), null, String(text));
  }
});

test('breakpoints: nodes, lines by their heads, data words, and the pattern they stop at', () => {
  const b = createBreakpoints();
  assert.equal(b.any(), false);
  b.setLineHeads(new Map([[3, new Set(['p10', 'a11'])], [5, new Set(['p20'])]]));
  b.toggleNode('p10');
  b.toggleLine(3);
  b.toggleLine(4);   // no node starts on line 4
  assert.deepEqual([...b.lines], [3]);
  assert.deepEqual(b.pattern(), { calls: false, nodes: [20, 23], words: [] }, 'p10 once, though set twice over');
  b.toggleLine(3);
  b.toggleLine(5);
  assert.deepEqual(b.pattern().nodes, [20, 40]);
  b.toggleNode('p10');
  assert.deepEqual(b.pattern().nodes, [40]);
  for (const [at, ok] of [[-1, false], [0, true], [109999, true], [110000, false], [1.5, false]]) {
    assert.equal(b.watch(at, null), ok, String(at));
  }
  assert.deepEqual([...b.watches], [[0, 'Memory[0]'], [109999, 'Memory[109999]']]);
  b.watch(0, 'count');
  assert.equal(b.watches.get(0), 'count');
  assert.deepEqual(b.pattern().words, [0, 109999]);
  b.unwatch(0);
  b.unwatch(109999);
  b.toggleLine(5);
  assert.equal(b.any(), false);
});

test('the table of keys makes the toolbar, its help and the key map', () => {
  assert.deepEqual(toolbarRows().map((r) => r.button), ['Start', '◀◀ Back to breakpoint', '◀ Previous call/return',
    '◀ Back', 'Step ▶', 'Next call/return', 'Continue', 'Run to end: heat map']);
  assert.equal(helpText(), 'Shift-click a node, or focus it and press B, to set or clear a breakpoint. ' +
    'Click a line\'s cell in the editor\'s gutter, or press L, for a breakpoint on a line. ' +
    'Keys: ← → step, N / P next or previous call or return, C continue, R back to breakpoint, G go to step, ' +
    'H heat map, Home start again.');
  assert.equal(titleOf('back'), 'One evaluation back (ArrowLeft)');
  assert.deepEqual(Object.fromEntries(keyMap), {
    Home: 'start', r: 'reverse', p: 'previousCall', ArrowLeft: 'back', ArrowRight: 'forward', n: 'nextCall',
    c: 'resume', h: 'toEnd', g: 'goTo', l: 'lineBreakpoint',
  });
  // Every key gives one command, and every command but the node's own has a key.
  const keys = STEP_KEYS.flatMap((r) => r.keys);
  assert.equal(new Set(keys).size, keys.length);
  for (const r of STEP_KEYS) for (const k of r.keys) assert.equal(keyMap.get(k), r.name);
  assert.deepEqual(STEP_KEYS.filter((r) => !r.keys.length).map((r) => r.name), ['nodeBreakpoint']);
});
