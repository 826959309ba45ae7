// The debug adapter (Debug Adapter Protocol on standard input and output,
// with @vscode/debugadapter): one program per session, compiled and run by
// the core (core.js), stopped, stepped and read through the step engine.
//
// The program runs once as varlok runs it when it is launched: that gives
// its whole output and exit status, which the session hands out as output
// events up to the point where the step engine stands, and as the exited
// event at the end. Every stop, step and read is the step engine's; this
// file only translates between the protocol and the core's descriptions.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { StringDecoder } = require('node:string_decoder');
const {
  LoggingDebugSession, InitializedEvent, StoppedEvent, OutputEvent, ExitedEvent,
  TerminatedEvent, Thread, StackFrame, Scope, Source, Breakpoint,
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
    this.lineBreakpoints = [];
    this.functionBreakpoints = [];
    this.dataBreakpoints = [];
    this.configured = null;
    this.pauseRequested = false;
    this.ended = false;
  }

  initializeRequest(response) {
    response.body = {
      supportsConfigurationDoneRequest: true,
      supportsStepBack: true,
      supportsFunctionBreakpoints: true,
      supportsDataBreakpoints: true,
    };
    this.configured = new Promise((resolve) => { this.configurationDone = resolve; });
    this.sendResponse(response);
  }

  configurationDoneRequest(response) {
    this.sendResponse(response);
    this.configurationDone();
  }

  // launch: {program: a .vl source or an object file, stdin: a file path,
  // stopOnEntry, stopAtStep: stop at the beginning of this evaluation}.
  async launchRequest(response, args) {
    try {
      this.core = await loadCore();
      this.programPath = path.resolve(args.program);
      const bytes = fs.readFileSync(this.programPath);
      if (this.programPath.endsWith('.vl')) {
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
      const input = args.stdin ? fs.readFileSync(path.resolve(args.stdin)) : Buffer.alloc(0);
      const run = this.core.launch(input);
      this.output = run.output;
      this.status = run.status;
    } catch (e) {
      this.sendErrorResponse(response, 1, `cannot launch: ${e.message}`);
      return;
    }
    this.sendResponse(response);
    this.sendEvent(new InitializedEvent());
    await this.configured;
    this.point = this.core.move('describe');
    if (args.stopAtStep) {
      await this.recordAll();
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

  setBreakPointsRequest(response, args) {
    const lines = this.core && this.source ? this.core.lines() : [];
    const requested = (args.breakpoints || []).map((b) => b.line);
    const set = [];
    response.body = {
      breakpoints: requested.map((line) => {
        if (!this.source) {
          return this.refused(line, 'no source lines: the program was launched as an object file');
        }
        const moved = lines.find((l) => l >= line);
        if (moved === undefined) return this.refused(line, 'no code on this line or after it');
        set.push(moved);
        const bp = new Breakpoint(true, moved);
        bp.setId(set.length);
        return bp;
      }),
    };
    this.lineBreakpoints = set;
    this.applyBreakpoints();
    this.sendResponse(response);
  }

  refused(line, reason) {
    const bp = new Breakpoint(false, line);
    bp.message = reason;
    return bp;
  }

  setFunctionBreakPointsRequest(response, args) {
    const pairs = [];
    response.body = {
      breakpoints: (args.breakpoints || []).map((b) => {
        const f = this.functionNamed(b.name);
        if (!f) {
          const bp = new Breakpoint(false);
          bp.message = `no function named ${b.name}`;
          return bp;
        }
        pairs.push(f.pair);
        return new Breakpoint(true, f.span[0]);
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

  setDataBreakpointsRequest(response, args) {
    this.dataBreakpoints = (args.breakpoints || []).map((b) => Number(b.dataId));
    response.body = { breakpoints: this.dataBreakpoints.map(() => new Breakpoint(true)) };
    this.applyBreakpoints();
    this.sendResponse(response);
  }

  applyBreakpoints() {
    if (!this.core) return;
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
    this.pauseRequested = false;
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

  continueRequest(response) {
    this.sendResponse(response);
    this.afterEnd(() => this.run('continue'));
  }

  nextRequest(response) {
    this.sendResponse(response);
    this.afterEnd(() => this.run('stepOver'));
  }

  stepInRequest(response) {
    this.sendResponse(response);
    this.afterEnd(() => this.run('stepIn'));
  }

  stepOutRequest(response) {
    this.sendResponse(response);
    this.afterEnd(() => this.run('stepOut'));
  }

  stepBackRequest(response) {
    this.sendResponse(response);
    this.run('stepBack');
  }

  reverseContinueRequest(response) {
    this.sendResponse(response);
    this.run('reverseContinue');
  }

  pauseRequest(response) {
    this.pauseRequested = true;
    this.sendResponse(response);
  }

  // A forward move from the end (an error's stop included) ends the session.
  afterEnd(move) {
    if (this.point && this.point.kind === 'end') {
      this.finish(this.status);
      return;
    }
    move();
  }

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
    this.sendEvent(new StoppedEvent(reason, THREAD));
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
    const frames = this.point ? this.point.frames : [];
    const start = args.startFrame || 0;
    const count = args.levels || frames.length;
    const src = this.source ? new Source(path.basename(this.programPath), this.programPath) : undefined;
    response.body = {
      stackFrames: frames.slice(start, start + count).map(([pair, line], i) => {
        const f = this.functionOfPair(pair);
        return new StackFrame(start + i, f ? f.name : `function at ${pair}`, src, line || 0, 1);
      }),
      totalFrames: frames.length,
    };
    this.sendResponse(response);
  }

  scopesRequest(response, args) {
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
    const ref = args.variablesReference;
    let variables = [];
    if (ref >= LOCALS) {
      variables = this.locals(ref - LOCALS);
    } else if (ref === GLOBALS) {
      variables = this.globals();
    } else if (ref === MACHINE) {
      const p = this.point;
      variables = [
        this.number('step', p.step),
        this.number('SP', p.sp),
        this.number('FP', p.fp),
        this.number('heap top', p.heapTop),
        { name: 'stack', value: `${Math.max(0, p.sp - STACK_BASE)} words`, variablesReference: STACK },
      ];
    } else if (ref === STACK) {
      const top = Math.min(this.point.sp, STACK_BASE + 9999);
      const from = Math.max(STACK_BASE + 1, top - STACK_SHOWN + 1);
      const words = top >= from ? this.core.words(from, top - from + 1) : [];
      variables = words.map((w, i) => this.number(`[${top - i}]`, words[words.length - 1 - i]));
    }
    response.body = { variables };
    this.sendResponse(response);
  }

  number(name, value) {
    return { name, value: String(value), variablesReference: 0 };
  }

  locals(index) {
    const frame = this.core.frame(index);
    if (!frame) return [];
    const f = this.functionOfPair(frame.pair);
    return frame.slots.map((value, i) => {
      const slot = f ? f.slots.find((s) => s.slot === i + 1) : null;
      const name = slot ? this.text(slot.name) : `slot ${i + 1}`;
      return this.number(name, value === null ? 'out of Memory' : value);
    });
  }

  globals() {
    if (!this.source) return [];
    return this.source.globals.map((g) => this.number(this.text(g.name), this.core.words(g.address, 1)[0]));
  }

  text(latin1) {
    return Buffer.from(latin1, 'latin1').toString('utf8');
  }

  disconnectRequest(response) {
    this.sendResponse(response);
  }
}

module.exports = { VarlokDebugSession };
