// Measures, through the debug adapter and the protocol's own client, the
// time of a step (next) and of a step back at evaluation 10^6 of a run of
// some 4 * 10^6 evaluations, of a step out of main and the step back from
// its return, and the time to the answer of a launch of a run that reaches
// the step limit (not a test):
//   node bench/step-time.js
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { performance } = require('node:perf_hooks');
const { DebugClient } = require('@vscode/debugadapter-testsupport');

const adapter = path.join(__dirname, '..', 'bin', 'varlok-debug-adapter');
const program = [
  '(def add (a b) () (+ a b))',
  '(def main () (i s)',
  '  (do (set i 0)',
  '      (set s 0)',
  '      (while (< i 200000)',
  '        (do (set s (add s i))',
  '            (set i (+ i 1))))',
  '      (sys 1 s)))',
  '',
].join('\n');

async function timed(dc, request) {
  const stopped = dc.waitForEvent('stopped');
  const t = performance.now();
  await dc[request]({ threadId: 1 });
  await stopped;
  const ms = performance.now() - t;
  await dc.stackTraceRequest({ threadId: 1 });
  return ms;
}

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

async function main() {
  const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'varlok-bench-')), 'loop.vl');
  fs.writeFileSync(file, program);
  const dc = new DebugClient(process.execPath, adapter, 'varlok');
  dc.defaultTimeout = 600000;
  await dc.start();
  const stopped = dc.waitForEvent('stopped');
  const t0 = performance.now();
  await Promise.all([dc.configurationSequence(), dc.launch({ program: file, stopAtStep: 1e6 })]);
  await stopped;
  const launch = performance.now() - t0;
  const scopes = await dc.scopesRequest({ frameId: 0 });
  const machine = scopes.body.scopes.find((x) => x.name === 'Machine').variablesReference;
  const vars = (await dc.variablesRequest({ variablesReference: machine })).body.variables;
  console.log(`stopped at evaluation ${vars.find((v) => v.name === 'step').value}`);
  const steps = [];
  const backs = [];
  for (let k = 0; k < 20; ++k) {
    steps.push(await timed(dc, 'nextRequest'));
    backs.push(await timed(dc, 'stepBackRequest'));
  }
  console.log(`launch to a stop at evaluation 10^6 (whole run recorded): ${launch.toFixed(0)} ms`);
  console.log(`step (next) at 10^6: median ${median(steps).toFixed(2)} ms, max ${Math.max(...steps).toFixed(2)} ms`);
  console.log(`step back at 10^6: median ${median(backs).toFixed(2)} ms, max ${Math.max(...backs).toFixed(2)} ms`);
  const out = await timed(dc, 'stepOutRequest');
  const back = await timed(dc, 'stepBackRequest');
  console.log(`step out of main (the rest of the run recorded): ${out.toFixed(1)} ms; step back from its return: ${back.toFixed(2)} ms`);
  await dc.stop();

  const forever = path.join(path.dirname(file), 'forever.vl');
  fs.writeFileSync(forever, '(def main () (i)\n  (while 1\n    (set i (+ i 1))))\n');
  const dl = new DebugClient(process.execPath, adapter, 'varlok');
  dl.defaultTimeout = 600000;
  await dl.start();
  await dl.initializeRequest({ adapterID: 'varlok' });
  const t1 = performance.now();
  await dl.launchRequest({ program: forever });
  console.log(`answer to the launch of a run to the step limit: ${(performance.now() - t1).toFixed(1)} ms`);
  await dl.stop();
}

main();
