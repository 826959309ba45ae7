// Bundles the page's scripts with esbuild, writes the examples menu and
// renders the language guide.
//
//   node build-assets.mjs EXAMPLES_DIR SITE_DIR GUIDE_MARKDOWN
//
// examples.json lists every NAME.vl of EXAMPLES_DIR, in name order, with its
// standard input (NAME.stdin, or empty); language.html is GUIDE_MARKDOWN
// rendered (tools/guide.mjs).
import { readdirSync, readFileSync, writeFileSync, existsSync, mkdirSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import * as esbuild from 'esbuild';
import { writeGuide } from './guide.mjs';

const [examplesDir, siteDir, guide] = process.argv.slice(2);
const here = dirname(fileURLToPath(import.meta.url));
mkdirSync(siteDir, { recursive: true });

const examples = readdirSync(examplesDir)
  .filter((f) => f.endsWith('.vl'))
  .sort()
  .map((f) => {
    const name = f.slice(0, -3);
    const stdinPath = join(examplesDir, `${name}.stdin`);
    return {
      name,
      source: readFileSync(join(examplesDir, f), 'utf8'),
      stdin: existsSync(stdinPath) ? readFileSync(stdinPath, 'utf8') : '',
    };
  });
writeFileSync(join(siteDir, 'examples.json'), JSON.stringify(examples));
writeGuide(guide, siteDir);

// The page's main script, the script that starts the core's workers early,
// and the worker's own script.
const bundles = { main: 'app.js', early: 'core.js', worker: 'worker.js' };
for (const [entry, output] of Object.entries(bundles)) {
  await esbuild.build({
    entryPoints: [join(here, '..', 'js', `${entry}.js`)],
    outfile: join(siteDir, output),
    bundle: true,
    minify: true,
    format: 'iife',
    target: 'es2020',
    logLevel: 'warning',
  });
}
