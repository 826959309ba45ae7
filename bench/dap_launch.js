// Measures the debug adapter's launch to a stop (`stopAtStep`) near the end
// of a loop of about 10^7 evaluations against `varlok-debug` running the same
// program to its end, both on the core compiled to WebAssembly for node (not
// a test):
//
//   cmake --workflow ... (or .ci/editors) to build editors/dap's core, then
//   node bench/dap_launch.js [--runs N] [--evaluations E]
//
// Prints the medians over N runs (default 5) of each, their ratio and the
// evaluation the adapter stopped at.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { performance } = require('node:perf_hooks');

const dap = path.join(__dirname, '..', 'editors', 'dap');
const { DebugClient } = require(path.join(dap, 'node_modules', '@vscode', 'debugadapter-testsupport'));
const adapter = path.join(dap, 'bin', 'varlok-debug-adapter');
const cli = path.join(dap, 'bin', 'varlok-debug');

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at > 0 && at + 1 < process.argv.length ? Number(process.argv[at + 1]) : fallback;
}

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

// A loop of some 14 evaluations a round.
function loop(iterations) {
  return [
    '(def main () (i s)',
    '  (do (set i 0)',
    '      (set s 0)',
    `      (while (< i ${iterations})`,
    '        (do (set s (& (+ s i) 16777215))',
    '            (set i (+ i 1))))',
    '      (sys 1 s)))',
    '',
  ].join('\n');
}

async function launchToStep(file, step) {
  const dc = new DebugClient(process.execPath, adapter, 'varlok');
  dc.defaultTimeout = 600000;
  await dc.start();
  const stopped = dc.waitForEvent('stopped');
  const t = performance.now();
  await Promise.all([dc.configurationSequence(), dc.launch({ program: file, stopAtStep: step })]);
  await stopped;
  const ms = performance.now() - t;
  const scopes = await dc.scopesRequest({ frameId: 0 });
  const machine = scopes.body.scopes.find((x) => x.name === 'Machine').variablesReference;
  const vars = (await dc.variablesRequest({ variablesReference: machine })).body.variables;
  const at = vars.find((v) => v.name === 'step').value;
  await dc.stop();
  return { ms, at };
}

async function main() {
  const runs = option('--runs', 5);
  const evaluations = option('--evaluations', 1e7);
  const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'varlok-bench-')), 'loop.vl');
  fs.writeFileSync(file, loop(Math.floor(evaluations / 14)));
  const step = Math.floor(evaluations * 0.98);

  const cliTimes = [];
  const launchTimes = [];
  let at = '';
  for (let r = 0; r < runs; ++r) {
    const t = performance.now();
    const run = spawnSync(process.execPath, [cli, file], { input: '' });
    cliTimes.push(performance.now() - t);
    if (run.status !== 0) throw new Error(`varlok-debug failed: ${run.stderr}`);
    const launch = await launchToStep(file, step);
    launchTimes.push(launch.ms);
    at = launch.at;
  }
  const c = median(cliTimes);
  const l = median(launchTimes);
  console.log(`varlok-debug, the whole run (process included): ${c.toFixed(0)} ms`);
  console.log(`adapter: launch to stopAtStep ${step} (stopped at step ${at}): ${l.toFixed(0)} ms`);
  console.log(`launch / varlok-debug: ${(l / c).toFixed(2)}`);
}

main();
