// Packs the probe extension (probe/) into a .vsix with the packer the
// editors build uses (editors/lsp's pinned @vscode/vsce).
//   node pack-probe.mjs OUT.vsix
import { cpSync, mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, '..', '..', 'lsp', 'package.json'));
const { createVSIX } = require('@vscode/vsce');
const stage = mkdtempSync(join(tmpdir(), 'varlok-probe-'));
try {
  cpSync(join(here, 'probe'), stage, { recursive: true });
  await createVSIX({
    cwd: stage, packagePath: resolve(process.argv[2]), allowMissingRepository: true, skipLicense: true, dependencies: false,
  });
} finally {
  rmSync(stage, { recursive: true, force: true });
}
