// The command-line compiler, for what the editor must agree with: the
// listing and the error line that varlokc prints for the same bytes.
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { sourceDir, scratchDir } from './harness.mjs';

const binDir = process.env.VARLOK_NATIVE_BIN_DIR ?? join(sourceDir, 'build', 'release');
const varlokc = join(binDir, 'varlokc');
if (!existsSync(varlokc)) throw new Error(`no varlokc at ${varlokc} (build the release preset)`);

// varlokc's standard output for `bytes`, run in a folder of its own.
export function compileNative(bytes) {
  const cwd = scratchDir('varlok-lsp-native-');
  try {
    return execFileSync(varlokc, [], { cwd, input: bytes }).toString('utf8');
  } catch (e) {
    // Errors exit with status 1 after their line.
    return e.stdout.toString('utf8');
  }
}

export function errorLine(listing) {
  const lines = listing.split('\n').filter((l) => l.length > 0);
  const last = lines[lines.length - 1] ?? '';
  return last.startsWith('error: ') ? last : null;
}

// Each function's tree line as the listing prints it, by name; a name
// defined twice keeps its last tree. Globals' lines stand alone and are
// told apart by the tree line that follows every function's name.
export function listedTrees(listing) {
  const lines = listing.split('\n');
  const trees = new Map();
  for (let i = 0; i + 1 < lines.length; i++) {
    if (lines[i + 1].startsWith('(fun.')) trees.set(lines[i], lines[++i]);
  }
  return trees;
}
