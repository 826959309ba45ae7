// The page's side of the workers: one compiled WebAssembly module shared by
// a compile worker, which stays, and a run worker, which a Stop terminates
// and replaces. The core's loader and the worker's script are fetched once
// and started from memory, so that a new worker needs no network: once
// loaded, the page works offline.

let modulePromise = null;
let scriptPromise = null;

function workerScript() {
  if (!scriptPromise) {
    const text = (name) => fetch(name).then((r) => {
      if (!r.ok) throw new Error(`cannot load ${name}`);
      return r.text();
    });
    scriptPromise = Promise.all([text('varlok.js'), text('worker.js')]).then(([core, worker]) =>
      URL.createObjectURL(new Blob([core, '\n', worker], { type: 'text/javascript' })));
  }
  return scriptPromise;
}

function compiledModule() {
  if (!modulePromise) {
    // Streaming needs the server to say application/wasm; not every one does.
    const plain = () => fetch('varlok.wasm').then((r) => r.arrayBuffer()).then((b) => WebAssembly.compile(b));
    modulePromise = WebAssembly.compileStreaming
      ? WebAssembly.compileStreaming(fetch('varlok.wasm')).catch(plain)
      : plain();
  }
  return modulePromise;
}

class CoreWorker {
  constructor() {
    this.nextId = 1;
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
          resolve();
        } else if (event.data.type === 'failed') {
          reject(new Error(event.data.message));
        }
      };
      this.worker.onerror = (e) => reject(new Error(e.message || 'the worker failed to start'));
      this.worker.postMessage({ type: 'init', module });
    }));
  }

  receive(message) {
    const job = this.pending.get(message.id);
    if (!job) return;
    if (message.type === 'output') {
      if (job.onOutput) job.onOutput(message.bytes);
      return;
    }
    this.pending.delete(message.id);
    if (message.type === 'failed') {
      // The core stopped in the middle (the browser's own stack ran out):
      // its state cannot be trusted, so the worker is replaced.
      job.reject(new Error(message.message));
      this.stop();
    } else {
      job.resolve(message);
    }
  }

  async request(message, onOutput) {
    await this.ready;
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, onOutput });
      this.worker.postMessage({ ...message, id });
    });
  }

  // Ends whatever the worker is doing; every open request ends as stopped.
  stop() {
    if (this.worker) this.worker.terminate();
    for (const job of this.pending.values()) job.resolve({ type: 'stopped' });
    this.pending.clear();
    this.start();
  }
}

let compiler = null;
let runner = null;

export function compileSource(bytes) {
  if (!compiler) compiler = new CoreWorker();
  return compiler.request({ type: 'compile', source: bytes });
}

export function objectTrees(object, names) {
  if (!compiler) compiler = new CoreWorker();
  return compiler.request({ type: 'objectTrees', object, names: new TextEncoder().encode(names) });
}

export function runObject(object, input, onOutput) {
  if (!runner) runner = new CoreWorker();
  return runner.request({ type: 'run', object, input }, onOutput);
}

// Any other request to the run worker (the step-through view).
export function runRequest(message) {
  if (!runner) runner = new CoreWorker();
  return runner.request(message);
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
  if (runner) runner.stop();
}

export function warmUp() {
  if (!compiler) compiler = new CoreWorker();
  if (!runner) runner = new CoreWorker();
  return Promise.all([compiler.ready, runner.ready]);
}
