// The native release varlokc and varlok, run in a folder of their own, and
// the programs the tests compare against them.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const native = require('../../../tests/support/native_programs.cjs');

const { sourceDir, nativeDir: binDir } = native;

// Every program of examples/ and tests/programs with its standard input.
function programs() {
  const list = [];
  for (const dir of ['examples', path.join('tests', 'programs')]) {
    for (const f of fs.readdirSync(path.join(sourceDir, dir)).sort()) {
      if (!f.endsWith('.vl')) continue;
      const file = path.join(sourceDir, dir, f);
      const stdin = file.replace(/\.vl$/, '.stdin');
      list.push({ name: `${dir}/${f}`, file, stdin: fs.existsSync(stdin) ? stdin : null });
    }
  }
  return list;
}

// varlokc < source, then varlok a.obj < stdin: { stdout, status } of the run,
// or of the compile when it fails.
function nativeRun(file, stdin) {
  const r = native.runNative(fs.readFileSync(file), stdin ? fs.readFileSync(stdin) : Buffer.alloc(0));
  if (r.compileStatus !== 0) {
    const lines = r.listing.toString('latin1').split('\n').filter((l) => l);
    return { stdout: Buffer.from(`${lines[lines.length - 1]}\n`, 'latin1'), status: r.compileStatus };
  }
  return { stdout: r.output, status: r.runStatus };
}

function tempDir() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'varlok-dap-'));
}

module.exports = { sourceDir, binDir, programs, nativeRun, tempDir };
