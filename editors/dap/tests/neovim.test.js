// The editor support's varlok.dap (editors/vim/lua) in headless Neovim, on
// a session of the protocol with the adapter (tests/neovim_driver.lua): at
// fact.vl's breakpoint on line 13, first reached with n = 2, n's value is
// followed to its write, the push of main's call (fact n) on line 20, and
// from there to the write of main's n that it was read from, on line 22
// (set n (+ n 1)), the last before that read.
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { sourceDir, tempDir } = require('./native.js');

const adapter = path.join(__dirname, '..', 'bin', 'varlok-debug-adapter');

test('in Neovim, varlok.dap follows a variable to its write and on to its source\'s write', () => {
  const out = path.join(tempDir(), 'nvim-out.json');
  const lua = path.join(sourceDir, 'editors', 'vim', 'lua');
  execFileSync('nvim', ['--headless', '-u', 'NONE', '-i', 'NONE', '-n',
    '--cmd', `lua package.path = '${lua}/?.lua;' .. package.path`,
    '-c', `luafile ${path.join(__dirname, 'neovim_driver.lua')}`], {
    env: {
      ...process.env,
      VARLOK_NVIM_ADAPTER: adapter,
      VARLOK_NVIM_PROGRAM: path.join(sourceDir, 'examples', 'fact.vl'),
      VARLOK_NVIM_LINE: '13',
      VARLOK_NVIM_NAME: 'n',
      VARLOK_NVIM_OUT: out,
    },
    stdio: ['ignore', 'ignore', 'pipe'],
    timeout: 90000,
  });
  const seen = JSON.parse(fs.readFileSync(out, 'utf8'));
  assert.strictEqual(seen.error, undefined, seen.error);
  assert.deepStrictEqual(seen.stop[0], ['fact', 13]);
  const [write, source] = seen.steps;
  assert.deepStrictEqual([write.reply.found, write.reply.value, write.reply.line], [true, 2, 20]);
  assert.deepStrictEqual(write.reply.sources.map((s) => s.name), ['n (main)']);
  assert.strictEqual(write.reason, 'goto');
  assert.deepStrictEqual(write.frames[0], ['main', 20]);
  assert.match(write.text, /^n = 2: written at step \d+ on line 20, computed from 1:n \(main\)\.$/);
  assert.deepStrictEqual([source.reply.found, source.reply.value, source.reply.line], [true, 2, 22]);
  assert.deepStrictEqual(source.frames[0], ['main', 22]);
});
