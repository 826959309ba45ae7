// The debug adapter (Debug Adapter Protocol on standard input and output,
// with @vscode/debugadapter): one program per session, compiled and run by
// the core (core.js), stopped, stepped and read through the step engine.
//
// The program runs once as varlok runs it when it is launched: that gives
// its whole output and exit status, which the session hands out as output
// events up to the point where the step engine stands, and as the exited
// event at the end. Every stop, step and read is the step engine's; this
// file only translates between the protocol and the core's descriptions.
//
// Requests are taken one at a time, in order (a move that records the run
// in slices holds the ones after it until it stops), but for pause,
// disconnect and terminate, which are answered at once. A request that
// cannot be carried out gets an error response, whatever its arguments and
// whenever it comes; the session never ends but by disconnect, terminate or
// the end of its input (main.js).
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { StringDecoder } = require('node:string_decoder');
const {
  LoggingDebugSession, InitializedEvent, StoppedEvent, OutputEvent, ExitedEvent,
  TerminatedEvent, Thread, StackFrame, Scope, Source, Breakpoint, Response,
} = require('@vscode/debugadapter');
const { loadCore } = require('./core.js');

const THREAD = 1;
const GLOBALS = 1;
const MACHINE = 2;
const STACK = 3;
const LOCALS = 1000;  // + frame index
const RECORD_CHUNK = 1 << 20;
// The moves that may need more of the run than is recorded.
const FORWARD = new Set(['stepIn', 'stepOver', 'stepOut', 'continue']);
const STACK_SHOWN = 64;
const STACK_BASE = 100000;
const MEMORY_WORDS = 110000;
// Requests and the methods that answer them.
const HANDLERS = {
  initialize: 'initializeRequest',
  launch: 'launchRequest',
  configurationDone: 'configurationDoneRequest',
  setBreakpoints: 'setBreakPointsRequest',
  setFunctionBreakpoints: 'setFunctionBreakPointsRequest',
  setExceptionBreakpoints: 'setExceptionBreakPointsRequest',
  dataBreakpointInfo: 'dataBreakpointInfoRequest',
  setDataBreakpoints: 'setDataBreakpointsRequest',
  continue: 'continueRequest',
  next: 'nextRequest',
  stepIn: 'stepInRequest',
  stepOut: 'stepOutRequest',
  stepBack: 'stepBackRequest',
  reverseContinue: 'reverseContinueRequest',
  threads: 'threadsRequest',
  stackTrace: 'stackTraceRequest',
  scopes: 'scopesRequest',
  variables: 'variablesRequest',
  goToWrite: 'goToWriteRequest',
};
// What goToWrite follows a value to.
const FOLLOWED = new Set(['lastWrite', 'nextWrite', 'nextRead', 'sourceWrite', 'returned']);
// Answered at once, even while a move is under way.
const AT_ONCE = new Set(['pause', 'disconnect', 'terminate']);

// A request's argument that must be a whole number from `least`.
function whole(value, least) {
  return Number.isSafeInteger(value) && value >= least;
}

class RequestError extends Error {}

class VarlokDebugSession extends LoggingDebugSession {
  constructor() {
    super();
    this.setDebuggerLinesStartAt1(true);
    this.setDebuggerColumnsStartAt1(true);
    this.core = null;
    this.source = null;       // the compile's source map, or null for an object file
    this.programPath = '';
    this.output = Buffer.alloc(0);
    this.status = 0;
    this.shown = 0;           // output bytes handed out so far
    this.decoder = new StringDecoder('utf8');
    this.point = null;        // the core's description of where the run stands
    this.sourceBreakpoints = new Map();  // source path -> the lines asked for there
    this.lineBreakpoints = [];           // the lines of the launched program that have code
    this.functionBreakpoints = [];
    this.dataBreakpoints = [];
    this.breakpointIds = 0;
    this.launched = false;     // a launch was asked for
    this.start = null;         // what the launch does once configured
    this.configured = false;
    this.arrived = 0;        // requests received so far
    this.moving = 0;         // the number of the move's request under way
    this.pausedBefore = 0;   // a pause holds the moves asked for before it
    this.ended = false;
    this.queue = Promise.resolve();
  }

  // --- Requests ------------------------------------------------------------

  // One message from the client (main.js): a request is answered, anything
  // else is passed over.
  receive(message) {
    if (message.type !== 'request') return;
    if (!Number.isSafeInteger(message.seq) || typeof message.command !== 'string') {
      const response = new Response({ seq: Number.isSafeInteger(message.seq) ? message.seq : 0, command: String(message.command) });
      this.fail(response, 'a request needs a whole number seq and a command');
      return;
    }
    this.dispatchRequest(message);
  }

  dispatchRequest(request) {
    const response = new Response(request);
    const order = ++this.arrived;
    if (AT_ONCE.has(request.command)) {
      this.answer(request, response, order);
      return;
    }
    this.queue = this.queue.then(() => this.answer(request, response, order));
  }

  async answer(request, response, order) {
    const args = request.arguments === undefined ? {} : request.arguments;
    try {
      if (args === null || typeof args !== 'object' || Array.isArray(args)) {
        throw new RequestError('the arguments must be an object');
      }
      if (request.command === 'pause') {
        this.pausedBefore = order;
        this.sendResponse(response);
      } else if (request.command === 'disconnect' || request.command === 'terminate') {
        this.sendResponse(response);
        this.emit('done');
      } else if (Object.prototype.hasOwnProperty.call(HANDLERS, request.command)) {
        this.moving = order;
        await this[HANDLERS[request.command]](response, args);
      } else {
        throw new RequestError(`${request.command} is not a request of this adapter`);
      }
    } catch (e) {
      if (response.seq > 0) {
        // Answered already: the move that followed failed.
        console.error(`varlok-debug-adapter: ${request.command}: ${e.stack || e.message}`);
        return;
      }
      this.fail(response, e instanceof RequestError ? e.message : `${request.command} failed: ${e.message}`);
    }
  }

  fail(response, text) {
    response.success = false;
    response.message = text;
    response.body = { error: { id: 1, format: text, showUser: true } };
    this.sendResponse(response);
  }

  // The moves need a program that runs.
  needRun() {
    if (!this.point) {
      throw new RequestError(this.launched ? 'the program is not running' : 'no program is launched');
    }
  }

  initializeRequest(response, args) {
    if (args.pathFormat !== undefined && args.pathFormat !== 'path') {
      throw new RequestError('paths must be file paths (pathFormat "path")');
    }
    if (typeof args.linesStartAt1 === 'boolean') this._clientLinesStartAt1 = args.linesStartAt1;
    if (typeof args.columnsStartAt1 === 'boolean') this._clientColumnsStartAt1 = args.columnsStartAt1;
    response.body = {
      supportsConfigurationDoneRequest: true,
      supportsStepBack: true,
      supportsFunctionBreakpoints: true,
      supportsDataBreakpoints: true,
    };
    this.sendResponse(response);
  }

  async configurationDoneRequest(response) {
    this.sendResponse(response);
    if (this.configured) return;
    this.configured = true;
    if (this.start) await this.start();
  }

  setExceptionBreakPointsRequest(response) {
    response.body = { breakpoints: [] };
    this.sendResponse(response);
  }

  // launch: {program: a .vl source or an object file, stdin: a file path,
  // stopOnEntry, stopAtStep: stop at the beginning of this evaluation}. The
  // response comes before the run: the program runs as varlok runs it (up
  // to the step limit, about a second), and stops once configured.
  async launchRequest(response, args) {
    if (this.launched) throw new RequestError('a program is launched already');
    if (typeof args.program !== 'string' || args.program === '') {
      throw new RequestError('program must be the path of a .vl source or an object file');
    }
    if (args.stdin !== undefined && args.stdin !== null && typeof args.stdin !== 'string') {
      throw new RequestError('stdin must be the path of a file');
    }
    if (args.stopAtStep !== undefined && args.stopAtStep !== null && !whole(args.stopAtStep, 1)) {
      throw new RequestError('stopAtStep must be a whole number of evaluations, from 1');
    }
    const programPath = path.resolve(args.program);
    let bytes;
    let input;
    try {
      bytes = fs.readFileSync(programPath);
      input = args.stdin ? fs.readFileSync(path.resolve(args.stdin)) : Buffer.alloc(0);
      if (!this.core) this.core = await loadCore();
    } catch (e) {
      throw new RequestError(`cannot launch: ${e.message}`);
    }
    this.launched = true;
    this.programPath = programPath;
    this.programKey = pathKey(programPath);
    if (programPath.endsWith('.vl')) {
      const compiled = this.core.compile(bytes);
      if (compiled.status !== 0) {
        this.sendResponse(response);
        this.emitText(compiled.listing.toString('latin1').split('\n').filter((l) => l).pop() + '\n');
        this.finish(compiled.status);
        return;
      }
      this.source = compiled.source;
    } else {
      this.core.object(bytes);
    }
    this.sendResponse(response);
    this.sendEvent(new InitializedEvent());
    const run = this.core.launch(input);
    this.output = run.output;
    this.status = run.status;
    this.point = this.core.move('describe');
    // Breakpoints set before the launch, for the program's source.
    this.verifyLines(this.programKey, this.sourceBreakpoints.get(this.programKey) || []);
    this.applyBreakpoints();
    this.start = () => this.begin(args);
    if (this.configured) await this.start();
  }

  // Whether a pause came after the request of the move under way.
  get pauseRequested() {
    return this.pausedBefore > this.moving;
  }

  async begin(args) {
    this.start = null;
    if (args.stopAtStep) {
      if (!(await this.recordAll())) {
        this.point = this.core.move('toRecorded');
        this.stopped('pause');
        return;
      }
      this.point = this.core.move('toStep', args.stopAtStep);
      this.stopped('step');
    } else if (args.stopOnEntry) {
      if (!(await this.moveWhileRecording('stepIn', 'entry'))) {
        this.point = this.core.move('stepIn');
        this.stopped('entry');
      }
    } else {
      await this.run('continue');
    }
  }

  // --- Breakpoints ---------------------------------------------------------

  // Line breakpoints are kept per source path; those of the launched
  // program's source apply, and the others are refused with the reason.
  setBreakPointsRequest(response, args) {
    const source = args.source;
    if (!source || typeof source !== 'object' || typeof source.path !== 'string' || source.path === '') {
      throw new RequestError('setBreakpoints needs the path of its source');
    }
    let asked = [];
    if (Array.isArray(args.breakpoints)) {
      asked = args.breakpoints.map((b) => (b && typeof b === 'object' ? b.line : undefined));
    } else if (Array.isArray(args.lines)) {
      asked = args.lines;
    }
    const key = pathKey(source.path);
    this.sourceBreakpoints.set(key, asked);
    response.body = { breakpoints: this.verifyLines(key, asked) };
    this.applyBreakpoints();
    this.sendResponse(response);
  }

  // The replies for the lines asked for in the source `key`; for the
  // launched program's, the lines with code become lineBreakpoints.
  verifyLines(key, asked) {
    const ours = this.launched && key === this.programKey;
    const lines = ours && this.source ? this.core.lines() : [];
    const set = [];
    const replies = asked.map((asks) => {
      if (!Number.isSafeInteger(asks)) return this.refused(undefined, 'a line must be a whole number');
      const line = this.convertClientLineToDebugger(asks);
      if (line < 1) return this.refused(asks, 'lines are numbered from 1');
      if (!this.launched) return this.refused(asks, 'no program is launched yet', 'pending');
      if (!ours) {
        return this.refused(asks, `not the launched program's source (${path.basename(this.programPath)})`);
      }
      if (!this.source) return this.refused(asks, 'no source lines: the program was launched as an object file');
      const moved = lines.find((l) => l >= line);
      if (moved === undefined) return this.refused(asks, 'no code on this line or after it');
      set.push(moved);
      const bp = new Breakpoint(true, this.convertDebuggerLineToClient(moved));
      bp.setId(++this.breakpointIds);
      return bp;
    });
    if (ours) this.lineBreakpoints = set;
    return replies;
  }

  refused(line, reason, kind = 'failed') {
    const bp = new Breakpoint(false, line);
    bp.message = reason;
    bp.reason = kind;
    return bp;
  }

  setFunctionBreakPointsRequest(response, args) {
    const pairs = [];
    const asked = Array.isArray(args.breakpoints) ? args.breakpoints : [];
    response.body = {
      breakpoints: asked.map((b) => {
        const name = b && typeof b === 'object' ? b.name : undefined;
        if (typeof name !== 'string') return this.refused(undefined, 'a function breakpoint needs a name');
        const f = this.functionNamed(name);
        if (!f) {
          return this.refused(undefined, this.launched ? `no function named ${name}` : 'no program is launched yet',
            this.launched ? 'failed' : 'pending');
        }
        pairs.push(f.pair);
        return new Breakpoint(true, this.convertDebuggerLineToClient(f.span[0]));
      }),
    };
    this.functionBreakpoints = pairs;
    this.applyBreakpoints();
    this.sendResponse(response);
  }

  dataBreakpointInfoRequest(response, args) {
    const g = args.variablesReference === GLOBALS && this.source
      ? this.source.globals.find((x) => x.name === args.name) : null;
    response.body = g
      ? { dataId: String(g.address), description: `stores into ${g.name}`, accessTypes: ['write'] }
      : { dataId: null, description: 'data breakpoints are on globals only' };
    this.sendResponse(response);
  }

  // A data id is one that dataBreakpointInfo gave: a global's word.
  setDataBreakpointsRequest(response, args) {
    const globals = new Map(this.source ? this.source.globals.map((g) => [String(g.address), g]) : []);
    const asked = Array.isArray(args.breakpoints) ? args.breakpoints : [];
    const words = [];
    response.body = {
      breakpoints: asked.map((b) => {
        const id = b && typeof b === 'object' ? b.dataId : undefined;
        const g = typeof id === 'string' ? globals.get(id) : undefined;
        if (!g) return this.refused(undefined, `${JSON.stringify(id)} is not the data id of a global`);
        if (b.accessType !== undefined && b.accessType !== 'write') {
          return this.refused(undefined, 'only stores into a global are watched');
        }
        words.push(g.address);
        return new Breakpoint(true);
      }),
    };
    this.dataBreakpoints = words;
    this.applyBreakpoints();
    this.sendResponse(response);
  }

  applyBreakpoints() {
    if (!this.point) return;
    this.core.breakpoints(this.lineBreakpoints, this.functionBreakpoints, this.dataBreakpoints);
  }

  // --- Moving --------------------------------------------------------------

  // Records the whole run in slices, so that a pause can come in between.
  async recordAll() {
    while (!this.core.record(RECORD_CHUNK)) {
      await new Promise((resolve) => setImmediate(resolve));
      if (this.pauseRequested) return false;
    }
    return true;
  }

  // A forward move while the run is being recorded: before each slice is
  // recorded, the move is tried on the part recorded so far, so it stops as
  // soon as that part holds its target (for a continue, the first
  // breakpoint); a pause stops it where the recording stands, its target not
  // lying before. False when the whole run is recorded before the target is
  // found: the move is then made on the whole run.
  async moveWhileRecording(move, reason = 'step') {
    for (;;) {
      const found = this.core.moveRecorded(move);
      if (found.matched) {
        this.point = found;
        if (move !== 'continue') this.stopped(reason);
        else this.stopped(found.kind === 'store' ? 'data breakpoint' : 'breakpoint');
        return true;
      }
      if (found.recorded || this.core.record(RECORD_CHUNK)) return false;
      await new Promise((resolve) => setImmediate(resolve));
      if (this.pauseRequested) {
        this.point = this.core.move('toRecorded');
        this.stopped('pause');
        return true;
      }
    }
  }

  async run(move) {
    if (FORWARD.has(move) && (await this.moveWhileRecording(move))) return;
    this.point = this.core.move(move);
    if (move === 'continue' || move === 'reverseContinue') {
      if (this.point.matched) {
        this.stopped(this.point.kind === 'store' ? 'data breakpoint' : 'breakpoint');
        return;
      }
    }
    this.stopped('step');
  }

  // The moves: answered, then made (a forward move from the end, an
  // error's stop included, ends the session).
  async move(response, name) {
    this.needRun();
    if (this.ended) throw new RequestError('the program has ended');
    this.sendResponse(response);
    if (FORWARD.has(name) && this.point.kind === 'end') {
      this.finish(this.status);
      return;
    }
    await this.run(name);
  }

  continueRequest(response) { return this.move(response, 'continue'); }

  nextRequest(response) { return this.move(response, 'stepOver'); }

  stepInRequest(response) { return this.move(response, 'stepIn'); }

  stepOutRequest(response) { return this.move(response, 'stepOut'); }

  stepBackRequest(response) { return this.move(response, 'stepBack'); }

  reverseContinueRequest(response) { return this.move(response, 'reverseContinue'); }

  // Reports where the run stands: the output up to there, then a stop, or
  // at the end the exit (an error stops at its line first).
  stopped(reason) {
    this.emitOutput(this.point.outputLength);
    if (this.point.kind === 'end') {
      if (this.status === 0) {
        this.finish(this.status);
        return;
      }
      const e = new StoppedEvent('exception', THREAD, this.errorLine());
      e.body.description = this.errorLine();
      this.sendEvent(e);
      return;
    }
    const e = new StoppedEvent(reason, THREAD);
    const returned = this.returned();
    if (returned) e.body.description = `${returned.name} returned ${returned.value}`;
    this.sendEvent(e);
  }

  // At a function's return: { name, value }.
  returned() {
    const p = this.point;
    if (!p || p.kind !== 'return' || p.returned === undefined) return null;
    const f = this.functionOfPair(p.returned);
    return { name: f ? this.text(f.name) : `function at ${p.returned}`, value: p.value };
  }

  errorLine() {
    const text = this.output.toString('latin1').trimEnd().split('\n');
    return text[text.length - 1];
  }

  finish(status) {
    if (this.ended) return;
    this.ended = true;
    this.emitOutput(this.output.length);
    this.sendEvent(new ExitedEvent(status));
    this.sendEvent(new TerminatedEvent());
  }

  emitOutput(upTo) {
    if (upTo <= this.shown) return;
    this.emitText(this.decoder.write(this.output.subarray(this.shown, upTo)));
    this.shown = upTo;
  }

  emitText(text) {
    if (text) this.sendEvent(new OutputEvent(text, 'stdout'));
  }

  // --- Reading -------------------------------------------------------------

  threadsRequest(response) {
    response.body = { threads: [new Thread(THREAD, 'main')] };
    this.sendResponse(response);
  }

  functionNamed(name) {
    return this.source ? this.source.functions.find((f) => f.name === name) : null;
  }

  functionOfPair(pair) {
    return this.source ? this.source.functions.find((f) => f.pair === pair) : null;
  }

  stackTraceRequest(response, args) {
    this.needRun();
    const frames = this.point.frames;
    const start = whole(args.startFrame, 0) ? args.startFrame : 0;
    const count = whole(args.levels, 1) ? args.levels : frames.length;
    const src = this.source ? new Source(path.basename(this.programPath), this.programPath) : undefined;
    response.body = {
      stackFrames: frames.slice(start, start + count).map(([pair, line], i) => {
        const f = this.functionOfPair(pair);
        return new StackFrame(start + i, f ? f.name : `function at ${pair}`, src,
          line ? this.convertDebuggerLineToClient(line) : 0, this.convertDebuggerColumnToClient(1));
      }),
      totalFrames: frames.length,
    };
    this.sendResponse(response);
  }

  scopesRequest(response, args) {
    this.needRun();
    if (!whole(args.frameId, 0) || args.frameId >= this.point.frames.length) {
      throw new RequestError(`no frame ${JSON.stringify(args.frameId)} where the program stands`);
    }
    response.body = {
      scopes: [
        new Scope('Locals', LOCALS + args.frameId, false),
        new Scope('Globals', GLOBALS, false),
        new Scope('Machine', MACHINE, false),
      ],
    };
    this.sendResponse(response);
  }

  variablesRequest(response, args) {
    this.needRun();
    const ref = args.variablesReference;
    const p = this.point;
    let variables;
    if (whole(ref, LOCALS) && ref - LOCALS < p.frames.length) {
      variables = this.locals(ref - LOCALS);
    } else if (ref === GLOBALS) {
      variables = this.globals();
    } else if (ref === MACHINE) {
      variables = [
        this.number('step', p.step),
        this.number('SP', p.sp),
        this.number('FP', p.fp),
        this.number('heap top', p.heapTop),
        { name: 'stack', value: `${Math.max(0, p.sp - STACK_BASE)} words`, variablesReference: STACK },
      ];
    } else if (ref === STACK) {
      const top = Math.min(p.sp, STACK_BASE + 9999);
      const from = Math.max(STACK_BASE + 1, top - STACK_SHOWN + 1);
      const words = top >= from ? this.core.words(from, top - from + 1) : [];
      variables = words.map((w, i) => this.number(`[${top - i}]`, words[words.length - 1 - i], top - i));
    } else {
      throw new RequestError(`no variables have the reference ${JSON.stringify(ref)}`);
    }
    response.body = { variables };
    this.sendResponse(response);
  }

  // A variable; one that is a Memory word carries its index as its memory
  // reference (what goToWrite follows).
  number(name, value, address) {
    const v = { name, value: String(value), variablesReference: 0 };
    if (address !== undefined) v.memoryReference = String(address);
    return v;
  }

  // A frame's parameters and locals; at a function's return, the
  // innermost frame (the caller's) shows the value returned first.
  locals(index) {
    const frame = this.core.frame(index);
    if (!frame) return [];
    const f = this.functionOfPair(frame.pair);
    const shown = frame.slots.map((value, i) => {
      const slot = f ? f.slots.find((s) => s.slot === i + 1) : null;
      const name = slot ? this.text(slot.name) : `slot ${i + 1}`;
      return this.number(name, value === null ? 'out of Memory' : value, frame.fp - frame.slots.length + i);
    });
    const returned = index === 0 ? this.returned() : null;
    if (returned) shown.unshift(this.number(`${returned.name} returned`, returned.value));
    return shown;
  }

  globals() {
    if (!this.source) return [];
    return this.source.globals.map((g) => this.number(this.text(g.name), this.core.words(g.address, 1)[0], g.address));
  }

  // --- Where a value came from -----------------------------------------------

  // goToWrite, this adapter's own request: goes to where a variable's value
  // came from, as a data breakpoint on its word and a reverse continue
  // would, in one move. The variable is {variablesReference, name} from a
  // variables reply, or {address}: a Memory index. `follow` is 'lastWrite'
  // (the default: the last write into its word before the point where the
  // program stands), 'nextWrite', 'nextRead', 'sourceWrite' (a source of a
  // reply: {address, event, stores} as the reply gave them), or 'returned'
  // for the value a function returned (the beginning of its evaluation).
  // The reply: {found, follow, address, name, at (the step where the program
  // stands after it), and for a write found: value,
  // step, line, sources: [{address, name, event, stores}] (the words the
  // value was read from), reads, cut}; when found, a stopped event follows
  // (reason 'goto', its description says what was found).
  goToWriteRequest(response, args) {
    this.needRun();
    if (this.ended) throw new RequestError('the program has ended');
    const follow = args.follow === undefined ? 'lastWrite' : args.follow;
    if (!FOLLOWED.has(follow)) throw new RequestError(`follow must be one of ${[...FOLLOWED].join(', ')}`);
    let { address } = args;
    let name = typeof args.name === 'string' ? args.name : '';
    let what = follow;
    if (whole(args.variablesReference, 1)) {
      const v = this.wordOfVariable(args.variablesReference, name);
      if (v.returned) {
        what = 'returned';
      } else {
        address = v.address;
      }
    } else if (!whole(address, 0) || address >= MEMORY_WORDS) {
      throw new RequestError('give the variable ({variablesReference, name}) or its Memory index (address)');
    }
    if (what === 'sourceWrite' && !(whole(args.event, 1) && whole(args.stores, 0))) {
      throw new RequestError('a source is followed from its read: give its event and stores');
    }
    if (what === 'returned' && this.point.kind !== 'return') {
      throw new RequestError('only a value returned where the program stands can be followed to its evaluation');
    }
    if (!name) name = what === 'returned' ? 'the value returned' : this.nameOfWord(address);
    this.point = this.core.follow(what, address || 0, args.event || 0, args.stores || 0);
    const o = this.point.origin;
    const body = { found: o.found, follow: what, address: what === 'returned' ? null : address, name, at: this.point.step };
    if (o.writer !== undefined) {
      Object.assign(body, {
        value: o.value,
        step: o.step,
        line: this.point.writerLine ? this.convertDebuggerLineToClient(this.point.writerLine) : 0,
        sources: o.sources.map((src) => ({
          address: src.word, name: this.nameOfWord(src.word), event: src.event, stores: src.stores,
        })),
        reads: o.reads,
        cut: o.cut,
      });
    }
    response.body = body;
    this.sendResponse(response);
    if (!o.found) return;
    this.emitOutput(this.point.outputLength);
    const e = new StoppedEvent('goto', THREAD);
    const said = {
      lastWrite: `the write of ${name}`,
      sourceWrite: `the write of ${name}`,
      nextWrite: `the next write of ${name}`,
      nextRead: `the next read of ${name}`,
      returned: 'the beginning of the evaluation that returned it',
    }[what];
    e.body.description = body.value === undefined ? said : `${said}: ${body.value}`;
    this.sendEvent(e);
  }

  // The Memory word of a variable of a variables reply, or {returned: true}
  // for the value a function returned.
  wordOfVariable(ref, name) {
    const p = this.point;
    if (whole(ref, LOCALS) && ref - LOCALS < p.frames.length) {
      const index = ref - LOCALS;
      const returned = index === 0 ? this.returned() : null;
      if (returned && name === `${returned.name} returned`) return { returned: true };
      const frame = this.core.frame(index);
      const f = frame ? this.functionOfPair(frame.pair) : null;
      const j = frame ? frame.slots.findIndex((v, i) => {
        const slot = f ? f.slots.find((s) => s.slot === i + 1) : null;
        return (slot ? this.text(slot.name) : `slot ${i + 1}`) === name;
      }) : -1;
      if (j >= 0) return { address: frame.fp - frame.slots.length + j };
    } else if (ref === GLOBALS && this.source) {
      const g = this.source.globals.find((x) => this.text(x.name) === name);
      if (g) return { address: g.address };
    } else if (ref === STACK) {
      const m = /^\[(\d+)\]$/.exec(name);
      if (m) return { address: Number(m[1]) };
    }
    throw new RequestError(`${JSON.stringify(name)} of the variables ${ref} is not a word of Memory`);
  }

  // What a Memory word is where the program stands: a global, a slot of one
  // of the innermost frames, a stack word or a word of Memory.
  nameOfWord(address) {
    const g = this.source ? this.source.globals.find((x) => x.address === address) : null;
    if (g) return this.text(g.name);
    const frames = Math.min(this.point.frames.length, 8);
    for (let index = 0; index < frames; index++) {
      const frame = this.core.frame(index);
      if (!frame) continue;
      const j = address - (frame.fp - frame.slots.length);
      if (j < 0 || j >= frame.slots.length) continue;
      const f = this.functionOfPair(frame.pair);
      const slot = f ? f.slots.find((s) => s.slot === j + 1) : null;
      const fn = f ? this.text(f.name) : `function at ${frame.pair}`;
      return `${slot ? this.text(slot.name) : `slot ${j + 1}`} (${fn})`;
    }
    return address > STACK_BASE ? `[${address}]` : `Memory[${address}]`;
  }

  text(latin1) {
    return Buffer.from(latin1, 'latin1').toString('utf8');
  }

}

// Paths name one source when they lead to the same file.
function pathKey(file) {
  const resolved = path.resolve(file);
  try {
    return fs.realpathSync(resolved);
  } catch {
    return resolved;
  }
}

module.exports = { VarlokDebugSession };
