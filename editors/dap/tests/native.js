// The native release varlokc and varlok, run in a folder of their own, and
// the programs the tests compare against them.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const sourceDir = process.env.VARLOK_SOURCE_DIR || path.join(__dirname, '..', '..', '..');
const binDir = process.env.VARLOK_NATIVE_BIN_DIR || path.join(sourceDir, 'build', 'release');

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
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'varlok-dap-'));
  try {
    const compiled = spawnSync(path.join(binDir, 'varlokc'), [], {
      cwd: dir, input: fs.readFileSync(file),
    });
    if (compiled.status !== 0) {
      const lines = compiled.stdout.toString('latin1').split('\n').filter((l) => l);
      return { stdout: Buffer.from(`${lines[lines.length - 1]}\n`, 'latin1'), status: compiled.status };
    }
    const run = spawnSync(path.join(binDir, 'varlok'), ['a.obj'], {
      cwd: dir, input: stdin ? fs.readFileSync(stdin) : Buffer.alloc(0), maxBuffer: 1 << 28,
    });
    return { stdout: run.stdout, status: run.status, object: path.join(dir, 'a.obj') };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

function tempDir() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'varlok-dap-'));
}

module.exports = { sourceDir, binDir, programs, nativeRun, tempDir };
