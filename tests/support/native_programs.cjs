// The command-line varlokc and varlok that every JavaScript suite (the
// page's, the language server's, the debug adapter's) compares with: where
// they are, and one run of both on a source and an input in a scratch folder
// of its own. CTest sets VARLOK_NATIVE_BIN_DIR (cmake/native_programs.cmake);
// run by hand, the suites take the release build of the quick start.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const sourceDir = process.env.VARLOK_SOURCE_DIR || path.join(__dirname, '..', '..');
const nativeDir = process.env.VARLOK_NATIVE_BIN_DIR || path.join(sourceDir, 'build', 'release');

const elapsedMs = (started) => Number(process.hrtime.bigint() - started) / 1e6;

// varlokc on `source` (bytes), then, when it compiled, varlok a.obj on
// `input`: {listing, compileStatus, compileMs} and after a compile
// {object, output, runStatus, runMs}, all bytes as Buffers, the times those
// of the two processes. With `run` false only the compile runs.
function runNative(source, input = Buffer.alloc(0), { run = true } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'varlok-native-'));
  try {
    let started = process.hrtime.bigint();
    const compiled = spawnSync(path.join(nativeDir, 'varlokc'), [], {
      cwd: dir, input: source, maxBuffer: 1 << 28,
    });
    const result = { listing: compiled.stdout, compileStatus: compiled.status, compileMs: elapsedMs(started) };
    if (compiled.status !== 0 || !run) return result;
    result.object = fs.readFileSync(path.join(dir, 'a.obj'));
    started = process.hrtime.bigint();
    const ran = spawnSync(path.join(nativeDir, 'varlok'), ['a.obj'], { cwd: dir, input, maxBuffer: 1 << 28 });
    result.output = ran.stdout;
    result.runStatus = ran.status;
    result.runMs = elapsedMs(started);
    return result;
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

module.exports = { sourceDir, nativeDir, runNative };
