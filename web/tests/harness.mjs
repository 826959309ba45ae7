// What the browser tests share: a static file server for the built site on
// 127.0.0.1 (a free port), headless Chromium from the system's package
// driven by playwright-core, and the command-line tools for comparison.
import { createServer } from 'node:http';
import { readFile, mkdir } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { join, extname, normalize } from 'node:path';
import { writeFileSync, readFileSync, mkdirSync } from 'node:fs';
import { chromium } from 'playwright-core';
import native from '../../tests/support/native_programs.cjs';

const { runNative } = native;
export const { nativeDir } = native;

export const siteDir = process.env.VARLOK_SITE_DIR;
export const sourceDir = process.env.VARLOK_SOURCE_DIR;
export const artifactsDir = process.env.VARLOK_ARTIFACTS_DIR;
const chromiumPath = process.env.VARLOK_CHROMIUM || '/usr/bin/chromium';

const types = {
  '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm',
  '.json': 'application/json',
};

export async function serveSite() {
  if (!siteDir || !existsSync(join(siteDir, 'index.html'))) throw new Error(`no built site in ${siteDir}`);
  const server = createServer(async (req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
    const file = join(siteDir, path === '/' ? 'index.html' : path);
    try {
      const body = await readFile(file);
      res.writeHead(200, { 'content-type': types[extname(file)] || 'application/octet-stream' });
      res.end(body);
    } catch {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, url: `http://127.0.0.1:${server.address().port}/` };
}

export async function launch() {
  return chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
  });
}

// A page of the site, ready (workers started); `hash` is appended to the URL.
export async function openPlayground(browser, url, { hash = '', viewport } = {}) {
  const context = await browser.newContext({ viewport: viewport || { width: 1400, height: 900 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(url + hash);
  await page.waitForFunction(() => document.body.dataset.ready === 'true', null, { timeout: 30000 });
  page.errors = errors;
  return page;
}

// What every test file starts with: the site served, Chromium started and
// the playground open ({server, url, browser, page}); options as for
// openPlayground.
export async function startPlayground(options) {
  const { server, url } = await serveSite();
  const browser = await launch();
  const page = await openPlayground(browser, url, options);
  return { server, url, browser, page };
}

export async function stopPlayground({ server, browser }) {
  await browser?.close();
  server?.close();
}

// The measured times of a test file: printed, and kept in
// VARLOK_ARTIFACTS_DIR/`name`.
export function keepTimings(name, timings) {
  if (artifactsDir) {
    mkdirSync(artifactsDir, { recursive: true });
    writeFileSync(join(artifactsDir, name), timings.join('\n') + '\n');
  }
  console.log(timings.join('\n'));
}

export async function screenshot(page, name) {
  if (!artifactsDir) return;
  await mkdir(artifactsDir, { recursive: true });
  await page.screenshot({ path: join(artifactsDir, `${name}.png`) });
}

// The command-line tools on a source and an input: {listing, object,
// compileStatus, output, runStatus}, all bytes as Buffers, and the wall
// times of the two processes (compileMs, runMs).
export function commandLine(source, input = Buffer.alloc(0)) {
  if (!existsSync(join(nativeDir, 'varlokc')) || !existsSync(join(nativeDir, 'varlok'))) {
    throw new Error(`no varlokc and varlok in ${nativeDir} to compare the page with`);
  }
  return runNative(source, input);
}

export function readSource(path) {
  return readFileSync(join(sourceDir, path));
}

export { writeFileSync };

// --- Driving a page ---------------------------------------------------------

// Puts exact bytes (Buffers or strings) into the program's and the input's
// editors.
export async function setProgram(page, source, input = '') {
  await page.evaluate(([s, i]) => {
    window.playgroundApi.editor.setBytes(Uint8Array.from(s));
    window.playgroundApi.input.setBytes(Uint8Array.from(i));
  }, [[...Buffer.from(source)], [...Buffer.from(input)]]);
}

// The bytes the two editors hold, as Buffers.
export async function programBytes(page) {
  const [source, input] = await page.evaluate(() => [
    Array.from(window.playgroundApi.editor.bytes()), Array.from(window.playgroundApi.input.bytes())]);
  return { source: Buffer.from(source), input: Buffer.from(input) };
}

export async function counter(page, name) {
  return page.evaluate((n) => Number(document.body.dataset[n] || 0), name);
}

// Runs `action` and waits until the page's counter `name` has moved on.
export async function andWait(page, name, action, timeout = 60000) {
  const before = await counter(page, name);
  await action();
  await page.waitForFunction(([n, b]) => Number(document.body.dataset[n] || 0) > b, [name, before], { timeout });
}

// The last compile and run as bytes, with what the Output tab shows.
export async function results(page) {
  const seen = await page.evaluate(() => {
    const c = window.playground.compiled;
    const r = window.playground.lastRun;
    return {
      compileStatus: c ? c.status : null,
      listing: c ? Array.from(c.listing) : null,
      object: c && c.status === 0 ? Array.from(c.object) : null,
      runStatus: r ? r.status : null,
      output: r ? Array.from(r.output) : null,
      shownOutput: document.getElementById('output').textContent,
      runStatusText: document.getElementById('run-status').textContent,
      runError: document.getElementById('run-error').hidden ? null : document.getElementById('run-error').textContent,
    };
  });
  for (const k of ['listing', 'object', 'output']) if (seen[k]) seen[k] = Buffer.from(seen[k]);
  return seen;
}
