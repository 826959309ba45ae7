// varlok-debug: compiles and runs a program as varlokc then varlok do, on the
// debug adapter's core.
//
//   varlok-debug PROGRAM.vl < INPUT     a source, compiled first
//   varlok-debug FILE.obj < INPUT       an object file
//
// Standard output and the exit status are varlok's for the compiled program
// (for a source that does not compile, varlokc's error line and status).
// When the run ends with a fatal error, standard error says in which function
// and on which source line it happened, and the chain of calls that led
// there, from the step engine's run of the same program to its end.
'use strict';

const fs = require('node:fs');
const { loadCore } = require('./core.js');

function usage() {
  process.stderr.write('usage: varlok-debug PROGRAM.vl|FILE.obj < INPUT\n');
  return 2;
}

function describeError(core, source) {
  const end = core.move('toEnd');
  if (!source || end.frames.length === 0) return '';
  const name = (pair) => {
    const f = source.functions.find((x) => x.pair === pair);
    return f ? Buffer.from(f.name, 'latin1').toString('utf8') : `function at ${pair}`;
  };
  const [first, ...callers] = end.frames;
  let text = `in ${name(first[0])} at line ${first[1]}\n`;
  for (const [pair, line] of callers) text += `  called from ${name(pair)} at line ${line}\n`;
  return text;
}

async function main(args) {
  if (args.length !== 1) return usage();
  const bytes = fs.readFileSync(args[0]);
  const core = await loadCore();
  let source = null;
  if (args[0].endsWith('.vl')) {
    const compiled = core.compile(bytes);
    if (compiled.status !== 0) {
      const lines = compiled.listing.toString('latin1').split('\n').filter((l) => l);
      fs.writeSync(1, Buffer.from(`${lines[lines.length - 1]}\n`, 'latin1'));
      return compiled.status;
    }
    source = compiled.source;
  } else {
    core.object(bytes);
  }
  let input = Buffer.alloc(0);
  try {
    input = fs.readFileSync(0);
  } catch {
    // No standard input: the program reads the end of input at once.
  }
  const run = core.launch(input);
  let at = 0;
  while (at < run.output.length) at += fs.writeSync(1, run.output, at);
  if (run.status !== 0) {
    while (!core.record(1 << 24)) {
      // Recording the whole run, to its error.
    }
    process.stderr.write(describeError(core, source));
  }
  return run.status;
}

main(process.argv.slice(2)).then((status) => {
  process.exitCode = status;
}, (e) => {
  process.stderr.write(`varlok-debug: ${e.message}\n`);
  process.exitCode = 2;
});
