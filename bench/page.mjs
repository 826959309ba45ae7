// bench/page.mjs: the playground's run speed against the command line. For
// each workload of bench/ (and the self-hosted compiler compiling its own
// source), a freshly loaded page in headless Chromium compiles the program
// and runs it --runs times; the first Run after loading and the median of the
// later ones (the run's time in the page's worker, as the page reports it)
// are set beside the median wall time of the command-line varlok process on
// the same object file and input (start-up included).
//
//   node bench/page.mjs [--site DIR] [--native DIR] [--runs N] [--only a,b] [--warm-up yes]
//                       [--idle MS]
//
// --site is the built playground (default build/wasm/web/site, made by
// `cmake --workflow --preset wasm` or `ninja -C build/wasm varlok_site`);
// --native holds varlokc and varlok (default build/release). Each page's
// output is checked against the command line's before any time is taken.
// --warm-up yes first runs a small program of some 10^5 steps in each fresh
// page (what a page could do by itself once loaded): the engine compiles
// a function in its optimising tier only after it has run for a while, and
// the evaluator's loop is one function entered once per run, so a run that
// begins in the baseline tier ends in it.
// --idle MS waits after loading, before the compile and the first Run, until
// the run worker's own warm-up while idle has ended or MS have passed (a user
// who opens the page and types); the figure line says how long it waited.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const benchDir = dirname(fileURLToPath(import.meta.url));
const repoDir = dirname(benchDir);

const options = { site: join(repoDir, 'build/wasm/web/site'), native: join(repoDir, 'build/release'),
  runs: 5, only: '', 'warm-up': 'no', idle: 0 };
for (let i = 2; i < process.argv.length; i += 2) {
  const key = process.argv[i].replace(/^--/, '');
  if (!(key in options) || i + 1 >= process.argv.length) {
    console.error('usage: node bench/page.mjs [--site DIR] [--native DIR] [--runs N] [--only a,b]');
    process.exit(2);
  }
  options[key] = key === 'runs' || key === 'idle' ? Number(process.argv[i + 1]) : process.argv[i + 1];
}
if (!(options.runs >= 2)) {
  console.error('bench/page.mjs: --runs must be at least 2 (the first run and a later one)');
  process.exit(2);
}
process.env.VARLOK_SITE_DIR = resolve(options.site);
const { serveSite, launch, openPlayground } = await import('../web/tests/harness.mjs');

const varlokc = join(options.native, 'varlokc');
const varlok = join(options.native, 'varlok');
for (const p of [varlokc, varlok]) {
  if (!existsSync(p)) throw new Error(`no ${p}: build the release preset or give --native`);
}

const work = mkdtempSync(join(tmpdir(), 'varlok-page-bench-'));
const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// The workloads: NAME.vl with the input its NAME.gen.py writes (or none), and
// the self-hosted compiler on its own source.
function workloads() {
  const names = readdirSync(benchDir).filter((f) => f.endsWith('.vl')).map((f) => f.slice(0, -3)).sort();
  const list = names.map((name) => {
    const gen = join(benchDir, `${name}.gen.py`);
    let input = Buffer.alloc(0);
    if (existsSync(gen)) {
      const file = join(work, `${name}.in`);
      const r = spawnSync('python3', [gen, file], { stdio: 'inherit' });
      if (r.status !== 0) throw new Error(`${name}.gen.py failed`);
      input = readFileSync(file);
    }
    return { name, source: readFileSync(join(benchDir, `${name}.vl`)), input };
  });
  const selfhost = readFileSync(join(repoDir, 'selfhost/compiler.vl'));
  list.push({ name: 'selfhost', source: selfhost, input: selfhost });
  const only = options.only ? options.only.split(',') : null;
  return only ? list.filter((w) => only.includes(w.name)) : list;
}

// The command line: the object file, the output, and the median wall time of
// --runs processes of varlok.
function commandLine(w) {
  const dir = join(work, w.name);
  spawnSync('mkdir', ['-p', dir]);
  const c = spawnSync(varlokc, [], { cwd: dir, input: w.source, maxBuffer: 1 << 26 });
  if (c.status !== 0) throw new Error(`${w.name}: varlokc failed`);
  const object = join(dir, 'a.obj');
  const inputFile = join(dir, 'input');
  writeFileSync(inputFile, w.input);
  const times = [];
  let output = null;
  for (let i = 0; i < options.runs + 1; i++) {
    const started = process.hrtime.bigint();
    const r = spawnSync(varlok, [object], { input: w.input, maxBuffer: 1 << 28 });
    const ms = Number(process.hrtime.bigint() - started) / 1e6;
    if (r.status !== 0) throw new Error(`${w.name}: varlok exit status ${r.status}`);
    output = r.stdout;
    if (i > 0) times.push(ms);  // the first one warms the file cache
  }
  return { output, ms: median(times) };
}

const warmUp = '(def fib (n) () (if (< n 2) n (+ (fib (- n 1)) (fib (- n 2)))))\n' +
  '(def main () () (sys 1 (fib 20)))\n';

const { server, url } = await serveSite();
const browser = await launch();
const rows = [];
const idled = [];
try {
  for (const w of workloads()) {
    const cli = commandLine(w);
    const page = await openPlayground(browser, url);
    const wait = async (button, counter) => {
      const before = await page.evaluate((n) => Number(document.body.dataset[n] || 0), counter);
      await page.click(button);
      await page.waitForFunction(([n, b]) => Number(document.body.dataset[n] || 0) > b, [counter, before],
        { timeout: 120000 });
    };
    if (options.idle > 0) {
      const started = Date.now();
      await page.waitForFunction(() => window.varlokWorkers?.runner?.warmed, null,
        { timeout: options.idle }).catch(() => {});
      idled.push(Date.now() - started);
    }
    if (options['warm-up'] === 'yes') {
      await page.evaluate((s) => window.playgroundApi.editor.setText(s), warmUp);
      await wait('#run', 'runs');
    }
    await page.evaluate(([s, i]) => {
      window.playgroundApi.editor.setText(s);
      window.playgroundApi.input.setText(i);
    }, [w.source.toString('utf8'), w.input.toString('utf8')]);
    await wait('#compile', 'compiles');
    const compiled = await page.evaluate(() => ({ status: window.playground.compiled.status,
      ms: window.playground.compiled.ms }));
    if (compiled.status !== 0) throw new Error(`${w.name}: the page's compile failed`);
    const runs = [];
    for (let i = 0; i < options.runs; i++) {
      await wait('#run', 'runs');
      const r = await page.evaluate(() => {
        const last = window.playground.lastRun;
        return { status: last.status, steps: last.steps, ms: last.ms, length: last.output.length,
          head: Array.from(last.output.slice(0, 4096)) };
      });
      if (r.status !== 0 || r.length !== cli.output.length ||
          !Buffer.from(r.head).equals(cli.output.subarray(0, 4096))) {
        throw new Error(`${w.name}: the page's run differs from varlok's (status ${r.status}, ` +
          `${r.length} bytes against ${cli.output.length})`);
      }
      runs.push(r);
    }
    await page.context().close();
    const later = median(runs.slice(1).map((r) => r.ms));
    rows.push([w.name, (runs[0].steps / 1e6).toFixed(1), cli.ms.toFixed(1), compiled.ms.toFixed(1),
      runs[0].ms.toFixed(1), later.toFixed(1), (runs[0].ms / cli.ms).toFixed(2), (later / cli.ms).toFixed(2)]);
    console.error(`   ${w.name}`);
  }
} finally {
  await browser.close();
  server.close();
  rmSync(work, { recursive: true, force: true });
}

const header = ['workload', 'Msteps', 'varlok ms', 'page compile ms', 'first run ms',
  `later runs ms`, 'first/varlok', 'later/varlok'];
const widths = header.map((h, k) => Math.max(h.length, ...rows.map((r) => r[k].length)));
const line = (cells) => cells.map((c, k) => (k === 0 ? c.padEnd(widths[k]) : c.padStart(widths[k]))).join('  ');
console.log(`page: run time in the worker of a freshly loaded page (first run` +
  `${options['warm-up'] === 'yes' ? ', after a warm-up run' : ''}` +
  `${options.idle > 0 ? `, after ${Math.min(...idled)}-${Math.max(...idled)} ms idle` : ''}) and the median of the ` +
  `${options.runs - 1} runs after it; varlok: median wall time of ${options.runs} processes`);
console.log(line(header));
console.log(widths.map((w) => '-'.repeat(w)).join('  '));
for (const r of rows) console.log(line(r));
