// The debug adapter as a process spoken to in raw frames: what a client
// that gets the framing wrong, or asks at the wrong time, sends it. Every
// message it writes back is kept; wait() takes them in order.
'use strict';

const path = require('node:path');
const { spawn } = require('node:child_process');

const adapter = path.join(__dirname, '..', 'bin', 'varlok-debug-adapter');
// Every adapter started, so that a test that failed half-way leaves none
// running (endAll, after the tests of a file).
const started = new Set();

function endAll() {
  for (const child of started) {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
  }
}

function frame(message) {
  const json = Buffer.from(JSON.stringify(message), 'utf8');
  return Buffer.concat([Buffer.from(`Content-Length: ${json.length}\r\n\r\n`), json]);
}

class RawClient {
  constructor() {
    this.process = spawn(process.execPath, [adapter], { stdio: ['pipe', 'pipe', 'pipe'] });
    started.add(this.process);
    this.messages = [];
    this.taken = new Set();
    this.waiting = [];
    this.stderr = '';
    this.seq = 1000;
    let pending = Buffer.alloc(0);
    this.process.stdout.on('data', (chunk) => {
      pending = Buffer.concat([pending, chunk]);
      for (;;) {
        const end = pending.indexOf('\r\n\r\n');
        if (end < 0) break;
        const length = Number(/Content-Length: (\d+)/.exec(pending.toString('latin1', 0, end))[1]);
        if (pending.length < end + 4 + length) break;
        this.messages.push(JSON.parse(pending.toString('utf8', end + 4, end + 4 + length)));
        pending = pending.subarray(end + 4 + length);
      }
      this.check();
    });
    this.process.stderr.on('data', (chunk) => { this.stderr += chunk; });
    this.process.stdin.on('error', () => {});
    this.exited = new Promise((resolve) => {
      this.process.on('exit', (code, signal) => {
        this.exit = { code, signal };
        resolve(this.exit);
        this.check();
      });
    });
  }

  write(bytes) {
    this.process.stdin.write(bytes);
  }

  send(command, args) {
    const seq = ++this.seq;
    const message = { seq, type: 'request', command };
    if (args !== undefined) message.arguments = args;
    this.write(frame(message));
    return seq;
  }

  // The first message not taken yet that `match` accepts; rejects when the
  // adapter exits first or after `timeout` ms.
  wait(match, what, timeout = 60000) {
    return new Promise((resolve, reject) => {
      const w = { match, resolve, reject, what };
      w.timer = setTimeout(() => {
        this.waiting = this.waiting.filter((x) => x !== w);
        reject(new Error(`no ${what} in ${timeout} ms; stderr: ${this.stderr}`));
      }, timeout);
      this.waiting.push(w);
      this.check();
    });
  }

  check() {
    for (const w of [...this.waiting]) {
      const i = this.messages.findIndex((m, k) => !this.taken.has(k) && w.match(m));
      if (i >= 0) {
        this.taken.add(i);
        this.waiting = this.waiting.filter((x) => x !== w);
        clearTimeout(w.timer);
        w.resolve(this.messages[i]);
      } else if (this.exit) {
        this.waiting = this.waiting.filter((x) => x !== w);
        clearTimeout(w.timer);
        w.reject(new Error(`the adapter exited (${JSON.stringify(this.exit)}) before ${w.what}; stderr: ${this.stderr}`));
      }
    }
  }

  response(seq, timeout) {
    return this.wait((m) => m.type === 'response' && m.request_seq === seq, `the response to ${seq}`, timeout);
  }

  event(name, timeout) {
    return this.wait((m) => m.type === 'event' && m.event === name, `a ${name} event`, timeout);
  }

  async request(command, args, timeout) {
    return this.response(this.send(command, args), timeout);
  }

  async close() {
    if (!this.exit) {
      this.process.stdin.end();
      await this.exited;
    }
  }
}

// A DebugClient's adapter, ended by endAll too.
function track(dc) {
  if (dc._adapterProcess) started.add(dc._adapterProcess);
}

module.exports = { RawClient, frame, track, endAll };
