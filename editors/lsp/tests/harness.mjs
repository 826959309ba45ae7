// Runs a plan of steps in headless Neovim against the built language server
// (tests/driver.lua says what each step does) and hands back what Neovim's
// LSP client received. Positions are found in the text the way a user
// would point at them: the nth occurrence of a piece of text.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync, mkdirSync, copyFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname, basename } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const sourceDir = process.env.VARLOK_SOURCE_DIR ?? join(here, '..', '..', '..');
const server = process.env.VARLOK_LSP_SERVER;
if (!server) throw new Error('VARLOK_LSP_SERVER names the bundled server (CTest sets it)');

// Every folder made here goes when the process ends.
const scratch = [];
process.on('exit', () => {
  for (const dir of scratch) rmSync(dir, { recursive: true, force: true });
});
function scratchDir(prefix) {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  scratch.push(dir);
  return dir;
}

// A copy of `file` (or of `text`) in a folder of its own, so that edits and
// renames never touch the tree.
export function scratchFile(name, text) {
  const dir = scratchDir('varlok-lsp-');
  const path = join(dir, name);
  writeFileSync(path, text);
  return path;
}

export function scratchCopy(relative) {
  const dir = scratchDir('varlok-lsp-');
  const path = join(dir, basename(relative));
  copyFileSync(join(sourceDir, relative), path);
  return path;
}

// `serverPath` replaces the built server (the one packed in the .vsix, say).
export function runPlan(steps, serverPath = server) {
  const dir = scratchDir('varlok-lsp-plan-');
  const planPath = join(dir, 'plan.json');
  const outPath = join(dir, 'out.json');
  writeFileSync(planPath, JSON.stringify(steps));
  try {
    execFileSync('nvim', ['--headless', '-u', 'NONE', '-i', 'NONE', '-n', '-c', `luafile ${join(here, 'driver.lua')}`], {
      env: { ...process.env, VARLOK_LSP_PLAN: planPath, VARLOK_LSP_OUT: outPath, VARLOK_LSP_SERVER: serverPath },
      stdio: ['ignore', 'ignore', 'pipe'],
      timeout: 120000,
    });
  } catch (e) {
    let partial = '';
    try {
      partial = readFileSync(outPath, 'utf8');
    } catch {}
    throw new Error(`Neovim failed: ${e.message}\n${partial}`);
  }
  const out = JSON.parse(readFileSync(outPath, 'utf8'));
  // json_encode writes an empty Lua table as [] or {}; results that are
  // lists of records come back as arrays either way.
  return out;
}

// {line, character} of the `nth` (from 1) occurrence of `needle` in `text`,
// `delta` code units into it; lines are split at "\n" as Neovim splits them.
export function positionOf(text, needle, nth = 1, delta = 0) {
  let at = -1;
  for (let i = 0; i < nth; i++) {
    at = text.indexOf(needle, at + 1);
    if (at < 0) throw new Error(`"${needle}" occurs fewer than ${nth} times`);
  }
  at += delta;
  const before = text.slice(0, at);
  const line = before.split('\n').length - 1;
  return { line, character: at - (before.lastIndexOf('\n') + 1) };
}

export { scratchDir };

export function saveArtifact(name, data) {
  const dir = process.env.VARLOK_LSP_ARTIFACTS_DIR;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, name), typeof data === 'string' ? data : JSON.stringify(data, null, 2));
}
