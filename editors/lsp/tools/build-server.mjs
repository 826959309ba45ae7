// Bundles the language server into one script beside the core it loads:
//   node build-server.mjs LANGUAGE_GUIDE OUT_DIR
// What hover says of each built-in name and system call is taken from the
// language guide's tables at build time, so it reads as the guide does.
// The script is minified but for its names, which stack traces and logs keep
// (a third smaller in the .vsix).
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import * as esbuild from 'esbuild';
import { builtinDocs } from './guide-tables.mjs';

const [guidePath, outDir] = process.argv.slice(2);
const here = dirname(fileURLToPath(import.meta.url));
const docs = builtinDocs(readFileSync(guidePath, 'utf8'));
await esbuild.build({
  entryPoints: [join(here, '..', 'js', 'server.js')],
  bundle: true,
  platform: 'node',
  format: 'cjs',
  target: 'node18',
  minifyWhitespace: true,
  minifySyntax: true,
  outfile: join(outDir, 'varlok-language-server.js'),
  define: { VARLOK_GUIDE: JSON.stringify(docs) },
  banner: { js: '#!/usr/bin/env node' },
  logLevel: 'warning',
});
