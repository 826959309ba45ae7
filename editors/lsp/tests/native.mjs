// The command-line compiler, for what the editor must agree with: the
// listing and the error line that varlokc prints for the same bytes.
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import native from '../../../tests/support/native_programs.cjs';

const varlokc = join(native.nativeDir, 'varlokc');
if (!existsSync(varlokc)) throw new Error(`no varlokc at ${varlokc} (build the release preset)`);

// varlokc's standard output for `bytes`, run in a folder of its own.
export function compileNative(bytes) {
  return native.runNative(bytes, undefined, { run: false }).listing.toString('utf8');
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
