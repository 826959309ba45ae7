// The step-through view's session with the run worker: one recorded run of
// the program (web/src/stepper.h), held by the worker, and one method per
// request of its protocol (js/worker.js): open, move, record, counts.
//
// `send(message)` delivers a request and resolves with the reply, as
// engine.js's runRequest does; nothing here touches the page, so that tests
// drive a session with a send of their own. One move is on its way at a
// time: a move asked for meanwhile is ignored (null). The listener hears of
// it: busy(true|false) around each request, point(point, coreMs) when a
// move lands, timed(ms) with the time it took as the page saw it,
// failed(message) when the worker could not answer, answered() after each
// request that moves, and progress() as the recording goes on.

export const MOVE = { toEvaluation: 0, toPoint: 1, next: 2, previous: 3, toEnd: 4 };
// What following a value goes to (host/value_origin.h).
export const FOLLOW = { lastWrite: 0, nextWrite: 1, nextRead: 2, sourceWrite: 3, returned: 4, recent: 5 };

export function createStepSession(send, listener = {}) {
  const s = {
    object: null, input: null, point: null, globals: [], memory: null, recorded: false, busy: false,
    generation: 0, history: [], coreMs: 0, lastMs: 0,
  };
  const tell = (name, ...args) => { if (listener[name]) listener[name](...args); };

  function setBusy(busy) {
    s.busy = busy;
    tell('busy', busy);
  }

  function accept(reply) {
    if (reply.globals) s.globals = reply.globals;
    s.point = reply.point;
    s.coreMs = reply.ms;
    if (reply.memory) s.memory = reply.memory;
    if (reply.point.total !== null) s.recorded = true;
    s.history.push({ kind: reply.point.kind, step: reply.point.step, event: reply.point.event });
    tell('point', reply.point, reply.ms);
  }

  async function request(message) {
    if (s.busy || !s.object) return null;
    setBusy(true);
    const started = performance.now();
    try {
      const reply = await send(message);
      if (reply.type === 'stopped') return null;
      if (reply.type === 'stepCounts') return reply;
      accept(reply);
      s.lastMs = performance.now() - started;
      tell('timed', s.lastMs);
      return reply.point;
    } catch (error) {
      tell('failed', error.message);
      return null;
    } finally {
      setBusy(false);
      if (message.type !== 'stepCounts') tell('answered');
    }
  }

  return {
    get object() { return s.object; },
    get input() { return s.input; },
    get point() { return s.point; },
    get globals() { return s.globals; },
    get memory() { return s.memory; },
    get recorded() { return s.recorded; },
    get busy() { return s.busy; },
    get history() { return s.history; },

    // stepOpen: a new run of `object` on `input`, standing at its first
    // evaluation. The recording starts over (record()).
    open(object, input) {
      if (s.busy) return Promise.resolve(null);
      s.object = object;
      s.input = input;
      s.history = [];
      s.recorded = false;
      s.generation += 1;
      return request({ type: 'stepOpen', object, input });
    },

    // stepMove: one move (MOVE), with its numbers and the pattern it stops at
    // ({calls, nodes, words}).
    move(move, a = 0, b = 0, c = 0, pattern = null) {
      return request({ type: 'stepMove', move, a, b, c, pattern });
    },

    // stepFollow: a value followed (FOLLOW) from the Memory word `word`; a
    // source's write from the read at (event, stores). Answered as a move.
    follow(follow, word = 0, event = 0, stores = 0) {
      return request({ type: 'stepFollow', follow, word, event, stores });
    },

    // stepCounts: the evaluations of every node key in the whole run, or null.
    async counts() {
      const reply = await request({ type: 'stepCounts' });
      return reply ? reply.counts : null;
    },

    // stepRecord, over and over: records the opened run on to its end in
    // the background, the moves asked for meanwhile answered in between.
    // Ends early when another run is opened or the worker fails.
    async record() {
      const generation = s.generation;
      while (generation === s.generation && !s.recorded) {
        let reply;
        try {
          reply = await send({ type: 'stepRecord' });
        } catch {
          return;
        }
        if (reply.type !== 'recorded' || generation !== s.generation) return;
        s.memory = reply.memory;
        if (reply.done) s.recorded = true;
        tell('progress');
      }
    },
  };
}
