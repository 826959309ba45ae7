// The page's side of the workers: one compiled WebAssembly module shared by
// a compile worker, which stays, and a run worker, which a Stop terminates
// and replaces. The core's loader and the worker's script are fetched once
// and started from memory, so that a new worker needs no network: once
// loaded, the page works offline.

// The workers and what starts them are kept once per page, on the global
// object: the page's early script (core.js, started from the head of
// index.html) and its main script both hold this module, and both reach the
// same workers.
const shared = globalThis.varlokWorkers || (globalThis.varlokWorkers = {
  modulePromise: null, scriptPromise: null, compiler: null, runner: null,
});

function workerScript() {
  if (!shared.scriptPromise) {
    const text = (name) => fetch(name).then((r) => {
      if (!r.ok) throw new Error(`cannot load ${name}`);
      return r.text();
    });
    shared.scriptPromise = Promise.all([text('varlok.js'), text('worker.js')]).then(([core, worker]) =>
      URL.createObjectURL(new Blob([core, '\n', worker], { type: 'text/javascript' })));
  }
  return shared.scriptPromise;
}

function compiledModule() {
  if (!shared.modulePromise) {
    // Streaming needs the server to say application/wasm; not every one does.
    const plain = () => fetch('varlok.wasm').then((r) => r.arrayBuffer()).then((b) => WebAssembly.compile(b));
    shared.modulePromise = WebAssembly.compileStreaming
      ? WebAssembly.compileStreaming(fetch('varlok.wasm')).catch(plain)
      : plain();
  }
  return shared.modulePromise;
}

class CoreWorker {
  // warm: the worker warms the evaluator up while idle (the run worker).
  constructor(warm = false) {
    this.warm = warm;
    this.nextId = 1;
    this.stops = 0;  // Stops so far: a request that waited across one ends with it
    this.pending = new Map();
    this.start();
  }

  start() {
    this.worker = null;
    this.ready = Promise.all([compiledModule(), workerScript()]).then(([module, url]) => new Promise((resolve, reject) => {
      this.worker = new Worker(url);
      this.worker.onmessage = (event) => {
        if (event.data.type === 'ready') {
          this.worker.onmessage = (e) => this.receive(e.data);
          // A worker that dies in the middle (an error nothing caught) ends
          // every open request as failed and is replaced.
          this.worker.onerror = (e) => {
            e.preventDefault();
            this.fail(e.message || 'the worker stopped');
          };
          resolve();
        } else if (event.data.type === 'failed') {
          reject(new Error(event.data.message));
        }
      };
      this.worker.onerror = (e) => reject(new Error(e.message || 'the worker failed to start'));
      this.worker.postMessage({ type: 'init', module, warm: this.warm });
    }));
  }

  receive(message) {
    if (message.type === 'warmed') {
      this.warmed = message;  // what the warm-up took (read by the tests)
      return;
    }
    const job = this.pending.get(message.id);
    if (!job) return;
    if (message.type === 'output') {
      if (job.onOutput) job.onOutput(message.bytes);
      return;
    }
    this.pending.delete(message.id);
    if (message.type === 'failed') {
      // The core stopped in the middle: its state cannot be trusted, so the
      // worker is replaced.
      job.reject(new Error(message.message));
      this.fail(message.message);
    } else {
      job.resolve(message);
    }
  }

  async request(message, onOutput) {
    const stops = this.stops;
    await this.ready;
    // A worker replaced after a failure while this request waited: the
    // request goes to the new one.
    while (!this.worker) await this.ready;
    // A Stop while the worker was still starting ends this request too.
    if (stops !== this.stops) return { type: 'stopped' };
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, onOutput });
      this.worker.postMessage({ ...message, id });
    });
  }

  // Replaces a worker that failed; every open request fails with it.
  fail(message) {
    if (this.worker) this.worker.terminate();
    for (const job of this.pending.values()) job.reject(new Error(message));
    this.pending.clear();
    this.start();
  }

  // Ends whatever the worker is doing; every open request ends as stopped.
  stop() {
    this.stops += 1;
    if (this.worker) this.worker.terminate();
    for (const job of this.pending.values()) job.resolve({ type: 'stopped' });
    this.pending.clear();
    this.start();
  }
}

export function compileSource(bytes) {
  if (!shared.compiler) shared.compiler = new CoreWorker();
  return shared.compiler.request({ type: 'compile', source: bytes });
}

export function objectTrees(object, names) {
  if (!shared.compiler) shared.compiler = new CoreWorker();
  return shared.compiler.request({ type: 'objectTrees', object, names: new TextEncoder().encode(names) });
}

export function runObject(object, input, onOutput) {
  if (!shared.runner) shared.runner = new CoreWorker(true);
  return shared.runner.request({ type: 'run', object, input }, onOutput);
}

// Any other request to the run worker (the step-through view).
export function runRequest(message) {
  if (!shared.runner) shared.runner = new CoreWorker(true);
  return shared.runner.request(message);
}

// One request on a worker of its own, which ends with the reply; cancel()
// ends it early (the reply is then {type: 'stopped'}).
export function requestAside(message) {
  const aside = new CoreWorker();
  const end = () => {
    if (aside.worker) aside.worker.terminate();
    for (const job of aside.pending.values()) job.resolve({ type: 'stopped' });
    aside.pending.clear();
  };
  const reply = aside.request(message).finally(end);
  return { reply, cancel: end };
}

export function stopRun() {
  if (shared.runner) shared.runner.stop();
}

export function warmUp() {
  if (!shared.compiler) shared.compiler = new CoreWorker();
  if (!shared.runner) shared.runner = new CoreWorker(true);
  return Promise.all([shared.compiler.ready, shared.runner.ready]);
}
