// Measures, in headless Neovim, the time from an edit of
// selfhost/compiler.vl to the diagnostic the server sends for it, and from
// the edit that repairs it to the diagnostic's removal. Prints the median
// and the slowest of a number of rounds (default 20):
//   VARLOK_LSP_SERVER=build/editors/editors/lsp/server/varlok-language-server.js \
//     node editors/lsp/bench/edit-to-diagnostic.mjs [ROUNDS]
// The time counts from the buffer change in Neovim to the diagnostic in
// its list: the client's wait before it sends changes (150 ms by default in
// Neovim 0.7; measured with its default and with none), the change
// notification, the compile in the server and the notification back.
import { readFileSync } from 'node:fs';
import { runPlan, scratchCopy } from '../tests/harness.mjs';

const rounds = Number(process.argv[2] ?? 20);
const file = scratchCopy('selfhost/compiler.vl');
const lines = readFileSync(file, 'utf8').split('\n');
// An error behind the last form, so that the compiler reads the whole file
// first.
const target = lines.length - 1;

function measure(debounce) {
  const steps = [{ op: 'open', file, debounce }, { op: 'diagnostics', empty: true }];
  for (let i = 0; i < rounds; i++) {
    steps.push({ op: 'set_lines', first: target, last: target, lines: ['(let OP_IF)'] });
    steps.push({ op: 'diagnostics' });
    steps.push({ op: 'set_lines', first: target, last: target + 1, lines: [] });
    steps.push({ op: 'diagnostics', empty: true });
  }
  const out = runPlan(steps);
  const broken = [];
  const repaired = [];
  for (let i = 0; i < rounds; i++) {
    const shown = out[3 + 4 * i];
    const cleared = out[5 + 4 * i];
    if (!shown.waited || shown.result.length !== 1 || !cleared.waited) throw new Error(`round ${i} failed`);
    broken.push(shown.ms);
    repaired.push(cleared.ms);
  }
  return { broken, repaired };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const report = (what, xs) =>
  console.log(`${what}: median ${median(xs).toFixed(1)} ms, slowest ${Math.max(...xs).toFixed(1)} ms (${xs.length} rounds)`);
console.log(`selfhost/compiler.vl: ${lines.length - 1} lines, ${readFileSync(file).length} bytes; the error on line ${target + 1}`);
for (const [label, debounce] of [["Neovim's default wait", undefined], ['no wait', 0]]) {
  const { broken, repaired } = measure(debounce);
  report(`${label}: edit to its diagnostic`, broken);
  report(`${label}: repair to the diagnostic gone`, repaired);
}
