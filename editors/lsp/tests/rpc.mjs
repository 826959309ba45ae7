// A client of the language server written from the protocol alone: frames
// on the server's standard input, every frame it writes read back and
// sorted into answers (by id), notifications and log lines. Raw bytes can
// be written too, for what no well-behaved client would send.
import { spawn } from 'node:child_process';

const server = process.env.VARLOK_LSP_SERVER;

export function frame(message) {
  const body = Buffer.from(typeof message === 'string' ? message : JSON.stringify(message));
  return Buffer.concat([Buffer.from(`Content-Length: ${body.length}\r\n\r\n`), body]);
}

export class RawClient {
  constructor(serverPath = server, env = {}) {
    if (!serverPath) throw new Error('VARLOK_LSP_SERVER names the bundled server (CTest sets it)');
    this.child = spawn('node', [serverPath, '--stdio'], { stdio: ['pipe', 'pipe', 'pipe'], env: { ...process.env, ...env } });
    this.nextId = 1;
    this.answers = new Map(); // id -> response
    this.waiters = [];
    this.notifications = [];
    this.stderr = '';
    this.exit = null;
    this.pending = Buffer.alloc(0);
    this.child.stdout.on('data', (chunk) => this.onData(chunk));
    this.child.stderr.on('data', (chunk) => {
      this.stderr += chunk;
    });
    // Writes to a server that has gone are the test's to notice, not a crash.
    this.child.stdin.on('error', () => {});
    this.exited = new Promise((resolve) => {
      this.child.on('exit', (code, signal) => {
        this.exit = { code, signal };
        resolve(this.exit);
        this.wake();
      });
    });
  }

  onData(chunk) {
    this.pending = Buffer.concat([this.pending, chunk]);
    for (;;) {
      const end = this.pending.indexOf('\r\n\r\n');
      if (end < 0) return;
      const length = Number(/Content-Length: (\d+)/i.exec(this.pending.subarray(0, end).toString())[1]);
      if (this.pending.length < end + 4 + length) return;
      const message = JSON.parse(this.pending.subarray(end + 4, end + 4 + length).toString('utf8'));
      this.pending = this.pending.subarray(end + 4 + length);
      if (message.method === undefined && message.id !== undefined) this.answers.set(message.id, message);
      else this.notifications.push(message);
      this.wake();
    }
  }

  wake() {
    const waiting = this.waiters;
    this.waiters = [];
    for (const w of waiting) w();
  }

  // Resolves when `ready()` holds, rejects after `ms` or when the server
  // exits first.
  until(ready, ms = 10000, what = 'an answer') {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no ${what} within ${ms} ms; stderr:\n${this.stderr}`)), ms);
      const check = () => {
        const value = ready();
        if (value !== undefined && value !== null && value !== false) {
          clearTimeout(timer);
          resolve(value);
        } else if (this.exit) {
          clearTimeout(timer);
          reject(new Error(`the server exited (${JSON.stringify(this.exit)}) before ${what}; stderr:\n${this.stderr}`));
        } else {
          this.waiters.push(check);
        }
      };
      check();
    });
  }

  write(bytes) {
    this.child.stdin.write(bytes);
  }

  send(message) {
    this.write(frame(message));
  }

  notify(method, params) {
    this.send({ jsonrpc: '2.0', method, params });
  }

  // Sends a request and hands back its id.
  post(method, params, id = this.nextId++) {
    this.send({ jsonrpc: '2.0', id, method, params });
    return id;
  }

  answer(id, ms) {
    return this.until(() => this.answers.get(id), ms, `answer to request ${JSON.stringify(id)}`);
  }

  async request(method, params, ms) {
    return this.answer(this.post(method, params), ms);
  }

  async initialize() {
    const answer = await this.request('initialize', { processId: null, rootUri: null, capabilities: {} });
    this.notify('initialized', {});
    return answer.result;
  }

  // The latest diagnostics published for `uri` after `since` notifications.
  diagnostics(uri, since = 0, ms) {
    return this.until(
      () => this.notifications.slice(since).reverse().find((n) => n.method === 'textDocument/publishDiagnostics' && n.params.uri === uri),
      ms,
      `diagnostics for ${uri}`,
    );
  }

  logged(pattern, ms) {
    return this.until(
      () => this.notifications.find((n) => n.method === 'window/logMessage' && pattern.test(n.params.message)),
      ms,
      `a log line matching ${pattern}`,
    );
  }

  open(uri, text, version = 1) {
    this.notify('textDocument/didOpen', { textDocument: { uri, languageId: 'varlok', version, text } });
  }

  // Ends the session the protocol's way; resolves with the exit.
  async close() {
    if (!this.exit) {
      await this.request('shutdown', null).catch(() => {});
      this.notify('exit');
      this.child.stdin.end();
    }
    const timer = setTimeout(() => this.child.kill('SIGKILL'), 5000);
    const exit = await this.exited;
    clearTimeout(timer);
    return exit;
  }

  // Resident memory of the server, in bytes (Linux).
  async rss() {
    const { readFileSync } = await import('node:fs');
    const status = readFileSync(`/proc/${this.child.pid}/status`, 'utf8');
    return Number(/VmRSS:\s+(\d+) kB/.exec(status)[1]) * 1024;
  }
}
