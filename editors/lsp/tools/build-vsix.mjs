// Builds the VS Code extension: the language, its grammar and its language
// configuration from editors/vscode, the client (editors/vscode/client)
// bundled into one script, the built language server beside it, and the
// debug adapter (editors/dap/js) bundled into one script beside its built
// core; then packs the folder into a .vsix with @vscode/vsce. Beside the
// .vsix, in command/, the adapter's core.js bundled with the host layer's
// scripts (host/js), which the install step puts beside varlok-debug's
// cli.js.
//   node build-vsix.mjs SOURCE_DIR SERVER_DIR DAP_CORE_DIR OUT_DIR
// editors/vscode/package.json stays the grammar-only extension that the
// install step puts in place; the manifest written here adds the client and
// the debugger (editors/vscode/debuggers.json).
import { cpSync, mkdirSync, readFileSync, rmSync, writeFileSync, statSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import * as esbuild from 'esbuild';
import { createVSIX } from '@vscode/vsce';

const [sourceDir, serverDir, dapCoreDir, outDir] = process.argv.slice(2);
const here = dirname(fileURLToPath(import.meta.url));
const vscodeDir = join(sourceDir, 'editors', 'vscode');
const stage = join(outDir, 'extension');
rmSync(stage, { recursive: true, force: true });
mkdirSync(join(stage, 'server'), { recursive: true });
mkdirSync(join(stage, 'debugger'), { recursive: true });

const manifest = JSON.parse(readFileSync(join(vscodeDir, 'package.json'), 'utf8'));
manifest.description = 'varlok programs (.vl): colours, and the compiler\'s own errors, hover, navigation, rename and outline as you type; a debugger with steps back';
manifest.main = './dist/extension.js';
manifest.activationEvents = ['onLanguage:varlok', 'onDebugResolve:varlok'];
manifest.categories = [...manifest.categories, 'Debuggers'];
const debug = JSON.parse(readFileSync(join(vscodeDir, 'debuggers.json'), 'utf8'));
manifest.contributes = { ...manifest.contributes, ...debug };
// The language client's own requirement.
manifest.engines = { vscode: '^1.91.0' };
manifest.license = 'MIT';
writeFileSync(join(stage, 'package.json'), `${JSON.stringify(manifest, null, 2)}\n`);

cpSync(join(vscodeDir, 'language-configuration.json'), join(stage, 'language-configuration.json'));
cpSync(join(vscodeDir, 'syntaxes'), join(stage, 'syntaxes'), { recursive: true });
cpSync(join(vscodeDir, 'README.md'), join(stage, 'README.md'));
writeFileSync(join(stage, 'LICENSE.txt'), 'MIT License\n\nCopyright (c) the varlok developers\n');
for (const f of ['varlok-language-server.js', 'varlok-core.js', 'varlok-core.wasm']) {
  cpSync(join(serverDir, f), join(stage, 'server', f));
}
for (const f of ['varlok-debug-core.js', 'varlok-debug-core.wasm']) {
  cpSync(join(dapCoreDir, f), join(stage, 'debugger', f));
}

await esbuild.build({
  entryPoints: [join(vscodeDir, 'client', 'extension.js')],
  bundle: true,
  platform: 'node',
  format: 'cjs',
  target: 'node18',
  external: ['vscode'],
  nodePaths: [join(here, '..', 'node_modules')],
  outfile: join(stage, 'dist', 'extension.js'),
  logLevel: 'warning',
});

// The adapter with its npm packages (editors/dap/node_modules) in one
// script, minified but for its names as the server is; it loads the core
// lying beside it.
await esbuild.build({
  entryPoints: [join(sourceDir, 'editors', 'dap', 'js', 'main.js')],
  bundle: true,
  platform: 'node',
  format: 'cjs',
  target: 'node18',
  minifyWhitespace: true,
  minifySyntax: true,
  outfile: join(stage, 'debugger', 'varlok-debug-adapter.js'),
  logLevel: 'error',
});

await esbuild.build({
  entryPoints: [join(sourceDir, 'editors', 'dap', 'js', 'core.js')],
  bundle: true,
  platform: 'node',
  format: 'cjs',
  target: 'node18',
  outfile: join(outDir, 'command', 'core.js'),
  logLevel: 'error',
});

const vsix = join(outDir, `varlok-${manifest.version}.vsix`);
await createVSIX({ cwd: stage, packagePath: vsix, dependencies: false, allowMissingRepository: true });
console.log(`${vsix}: ${statSync(vsix).size} bytes`);
