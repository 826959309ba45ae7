// The page around the core in headless Chromium: exact bytes in the program
// and its input (carriage returns, bytes that are not UTF-8, files, paste,
// share links), one decoding of output in every view, what a failed compile
// leaves, runs of an opened object file, the keyboard, the step view on a
// phone, the program kept across reloads and the language guide.
// Screenshots are kept in VARLOK_ARTIFACTS_DIR.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  startPlayground, stopPlayground, openPlayground, screenshot, commandLine, sourceDir,
  setProgram, programBytes, andWait, results, counter,
} from './harness.mjs';

let server;
let url;
let browser;
let page;

before(async () => {
  ({ server, url, browser, page } = await startPlayground());
});

after(() => stopPlayground({ server, browser }));

const example = (name) => readFileSync(join(sourceDir, 'examples', `${name}.vl`));
const bytes = (...parts) => Buffer.concat(parts.map((p) => (typeof p === 'string' ? Buffer.from(p, 'latin1') : Buffer.from(p))));
// Prints each data word of the string s, then a blank.
const puts = '(def puts (s) (i c) (do (set i 0) (set c (vec s 0)) (while c (do (sys 1 c) (sys 2 32) ' +
  '(set i (+ i 1)) (set c (vec s i)))) 0))\n';
// Prints every byte of standard input as a number, then a blank.
const echo = '(def main () (c) (do (set c (sys 4 0)) (while (= (< c 0) 0) (do (sys 1 c) (sys 2 32) ' +
  '(set c (sys 4 0))))))\n';

// Compiles and runs with the Run button; the result against varlokc and varlok.
async function runAgainstCommandLine(p, source, input, why) {
  const cli = commandLine(source, input);
  const runs = await counter(p, 'runs');
  await andWait(p, 'compiles', () => p.click('#run'));
  if ((await p.evaluate(() => window.playground.compiled.status)) === 0) {
    await p.waitForFunction((b) => Number(document.body.dataset.runs || 0) > b, runs);
  }
  const r = await results(p);
  assert.equal(r.compileStatus, cli.compileStatus, `${why}: compile status`);
  assert.deepEqual(r.listing, cli.listing, `${why}: listing bytes`);
  assert.equal(r.listing.toString('latin1'), cli.listing.toString('latin1'), why);
  if (cli.compileStatus !== 0) return { cli, r };
  assert.deepEqual(r.object, cli.object, `${why}: a.obj bytes`);
  assert.equal(r.runStatus, cli.runStatus, `${why}: exit status`);
  assert.deepEqual(r.output, cli.output, `${why}: output bytes`);
  return { cli, r };
}

test('carriage returns and bytes that are not UTF-8 reach the core as they are', async () => {
  const cases = [
    { why: 'a lone CR between two forms', source: bytes('(def main () () (sys 1 7))\r(def f () () 1)'),
      listingEnds: 'error: expect ( at line 1\n' },
    { why: 'a byte order mark', source: bytes('\xef\xbb\xbf(def main () () 1)\n'),
      listingEnds: 'error: expect ( at line 1\n' },
    { why: 'CR LF line ends', source: bytes('(def main () () 1)\r\n(def f () () 2)\r\n'),
      listingEnds: 'error: expect ( at line 1\n' },
    { why: 'a string\'s CR data word', source: bytes(puts, '(def main () () (puts "a\rb\r\nc"))\n'),
      output: '97 13 98 13 10 99 ' },
    { why: 'bytes that are not UTF-8 in a string and a comment',
      source: bytes('; \xff\xfe\x80 and caf\xc3\xa9\n', puts, '(def main () () (puts "\xe9\xff\xc3\xa9\xed\xa0\x80"))\n'),
      output: '233 255 195 169 237 160 128 ' },
    { why: 'sys 4 reads CR LF and a lone CR', source: bytes(echo), input: bytes('a\r\nb\rc'), output: '97 13 10 98 13 99 ' },
    { why: 'sys 4 reads bytes that are not UTF-8', source: bytes(echo), input: bytes('\xff\x80\xc3\xa9\xc3'),
      output: '255 128 195 169 195 ' },
  ];
  for (const c of cases) {
    const input = c.input || Buffer.alloc(0);
    await setProgram(page, c.source, input);
    // The editors hold every byte.
    assert.deepEqual(await programBytes(page), { source: c.source, input }, `${c.why}: the editors' bytes`);
    const { cli, r } = await runAgainstCommandLine(page, c.source, input, c.why);
    if (c.listingEnds) {
      assert.ok(cli.listing.toString('latin1').endsWith(c.listingEnds), `${c.why}: varlokc`);
      assert.equal(r.compileStatus, 1);
    } else {
      assert.equal(cli.output.toString('latin1'), c.output, `${c.why}: varlok`);
    }
  }
  // What the editor shows for them: a CR mark and \xNN.
  await andWait(page, 'saves', () => setProgram(page, bytes('; x\ry\xff\n(def main () () 0)\n')));
  const marks = await page.$$eval('#editor .cm-rawByte', (ms) => ms.map((m) => m.textContent));
  assert.deepEqual(marks, ['CR', '\\xFF']);
  // The comment runs on past its CR, to the line feed, as varlokc reads it:
  // the text on both sides of the CR mark is coloured as comment.
  const comment = await page.$$eval('#editor .cm-line:first-child .tm-comment-line', (cs) => cs.map((c) => c.textContent).join(''));
  assert.equal(comment, '; xy');
  assert.equal(await page.isVisible('#source-bytes'), true);
  assert.match(await page.textContent('#source-bytes'),
    /holds 1 carriage return \(shown CR\) and 1 byte that is not UTF-8 \(shown \\xNN\); they are kept byte for byte/);
  await screenshot(page, 'exact-bytes');
  // The offered conversion takes the CRs out and nothing else.
  await page.click('#remove-cr');
  assert.deepEqual((await programBytes(page)).source, bytes('; xy\xff\n(def main () () 0)\n'));
  await page.waitForFunction(() => document.getElementById('remove-cr').hidden
    && /^The program holds 1 byte that is not UTF-8/.test(document.querySelector('#source-bytes span').textContent));
});

test('typing and pasting keep carriage returns; Enter gives a line feed', async () => {
  await setProgram(page, '', '');
  // A paste into each editor, as the clipboard hands it over.
  for (const [selector, which] of [['#editor', 'source'], ['#stdin', 'input']]) {
    await page.evaluate((sel) => {
      const content = document.querySelector(`${sel} .cm-content`);
      content.focus();
      const data = new DataTransfer();
      data.setData('text/plain', 'x\r\ny\rz');
      content.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
    }, selector);
    assert.deepEqual((await programBytes(page))[which], Buffer.from('x\r\ny\rz'), `paste into the ${which}`);
  }
  await page.click('#stdin .cm-content');
  await page.keyboard.press('Control+End');
  await page.keyboard.press('Enter');
  await page.keyboard.type('q');
  assert.deepEqual((await programBytes(page)).input, Buffer.from('x\r\ny\rz\nq'));
});

test('the program and its input open from files byte for byte', async () => {
  const source = bytes('; caf\xe9 \xff\r\n', echo);
  const input = bytes('\xfe\r\n\x00z');
  await setProgram(page, '(def main () () 0)', '');
  await andWait(page, 'opens', () => page.setInputFiles('#open-source', { name: 'echo.vl', mimeType: 'text/plain', buffer: source }));
  await andWait(page, 'opens', () => page.setInputFiles('#open-input', { name: 'in.bin', mimeType: 'application/octet-stream', buffer: input }));
  assert.deepEqual(await programBytes(page), { source, input });
  assert.match(await page.textContent('#source-bytes'), /1 carriage return .* and 2 bytes that are not UTF-8/);
  assert.match(await page.textContent('#input-bytes'), /The input holds 1 carriage return .* and 1 byte that is not UTF-8/);
  assert.equal(await page.isHidden('#input-bytes button'), true);
  // A CR in a comment passes unseen by the tokenizer's line count: the
  // program compiles and reads the input's bytes.
  const { cli } = await runAgainstCommandLine(page, source, input, 'opened files');
  assert.equal(cli.output.toString(), '254 13 10 0 122 ');
});

test('a share link carries exact bytes', async () => {
  const source = bytes('; \xff\xc3\r\n(def main () (c) (do (set c (sys 4 0)) (sys 1 c)))\n');
  const input = bytes('\x80\r');
  await setProgram(page, source, input);
  await page.click('#share');
  await page.waitForFunction(() => location.hash.startsWith('#p='));
  const link = await page.evaluate(() => location.href);
  const other = await openPlayground(browser, link.slice(0, link.indexOf('#')), { hash: link.slice(link.indexOf('#')) });
  assert.deepEqual(await programBytes(other), { source, input });
  await other.context().close();
  await page.evaluate(() => history.replaceState(null, '', location.pathname));
});

test('a damaged share link says so; the note about a link goes when the address no longer holds it', async () => {
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  const p = await context.newPage();
  const ready = () => p.waitForFunction(() => document.body.dataset.ready === 'true');
  try {
    await p.goto(url);
    await ready();
    const kept = Buffer.from('(def main () () (sys 1 8))');
    await andWait(p, 'saves', () => setProgram(p, kept, ''));
    await p.click('#share');
    await p.waitForFunction(() => location.hash.startsWith('#p='));
    const link = await p.evaluate(() => location.href);
    const hash = link.slice(link.indexOf('#'));
    const note = () => p.textContent('#share-status');
    assert.match(await note(), /in the address bar/);
    // A link cut short, one with a changed letter, one that is not base64url,
    // and one that unpacks to no program: each opens the kept program and says so.
    const damaged = [hash.slice(0, hash.length - 6), hash.slice(0, 10) + (hash[10] === 'A' ? 'B' : 'A') + hash.slice(11),
      '#p=abc$def', '#p=AAAA'];
    for (const h of damaged) {
      await p.goto('about:blank');
      await p.goto(url + h);
      await ready();
      assert.deepEqual((await programBytes(p)).source, kept, h);
      assert.match(await note(), /share link in the address is damaged/, h);
    }
    // An edit drops the link, and the note with it.
    await p.evaluate(() => window.playgroundApi.editor.view.dispatch({ changes: { from: 0, insert: ' ' } }));
    assert.equal(await p.evaluate(() => location.hash), '');
    assert.equal(await note(), '');
    // So do an edit of the input and a file opened, after Share.
    for (const change of [
      () => p.evaluate(() => window.playgroundApi.input.view.dispatch({ changes: { from: 0, insert: 'x' } })),
      () => p.setInputFiles('#open-source', { name: 'f.vl', mimeType: 'text/plain', buffer: Buffer.from('(def main () () 9)') }),
    ]) {
      await p.click('#share');
      await p.waitForFunction(() => location.hash.startsWith('#p='));
      assert.match(await note(), /in the address bar/);
      await change();
      await p.waitForFunction(() => location.hash === '');
      assert.equal(await note(), '');
    }
  } finally {
    await context.close();
  }
});

test('every view decodes output the same way', async () => {
  // A byte order mark, é in UTF-8, a byte that is not UTF-8, a CR and an
  // incomplete sequence.
  const source = '(def main () () (do (sys 2 239) (sys 2 187) (sys 2 191) (sys 2 195) (sys 2 169) (sys 2 255) (sys 2 13) (sys 2 65) (sys 2 226) (sys 2 130)))';
  await setProgram(page, source);
  await runAgainstCommandLine(page, Buffer.from(source), Buffer.alloc(0), 'decoding');
  const shown = await page.textContent('#output');
  assert.equal(shown, '\ufeffé\ufffd\rA\ufffd');
  await page.click('#step');
  await page.waitForFunction(() => Number(document.getElementById('stepper').dataset.moves || 0) > 0
    && document.getElementById('stepper').dataset.busy === 'false');
  const moves = await page.evaluate(() => Number(document.getElementById('stepper').dataset.moves));
  await page.click('#stepper .stepper-controls button:text-is("Continue")');
  await page.waitForFunction((m) => Number(document.getElementById('stepper').dataset.moves) > m, moves);
  assert.equal(await page.textContent('#stepper .step-output'), shown);
});

test('a failed compile leaves no earlier run on the Output tab', async () => {
  for (const button of ['#run', '#compile', '#step']) {
    await setProgram(page, '(def main () () (sys 1 42))');
    await andWait(page, 'runs', () => page.click('#run'));
    assert.equal(await page.textContent('#output'), '42');
    await setProgram(page, '(def main () () (sys 1 42)');
    await andWait(page, 'compiles', () => page.click(button));
    await page.evaluate(() => window.playgroundApi.selectTab('output'));
    const r = await results(page);
    assert.equal(r.compileStatus, 1, button);
    assert.equal(r.shownOutput, '', `${button}: the output is cleared`);
    assert.equal(r.output, null, button);
    assert.equal(r.runError, null, button);
    assert.doesNotMatch(r.runStatusText, /Exit status/, button);
    assert.match(r.runStatusText, /^Not run: the program does not compile/, button);
  }
  await screenshot(page, 'failed-compile-output');
});

test('Run runs an opened object file while it is shown, and says which file it ran', async () => {
  const gcd = commandLine(example('gcd'));
  const fib = commandLine(example('fib'));
  await setProgram(page, example('gcd'));
  await andWait(page, 'runs', () => page.click('#run'));
  assert.match(await page.textContent('#run-status'), /· ran a\.obj \(compiled from the program\)$/);
  await andWait(page, 'runs', () => page.setInputFiles('#open', { name: 'fib.obj', mimeType: 'text/plain', buffer: fib.object }));
  assert.equal(await page.isVisible('#object-banner'), true);
  assert.match((await page.textContent('#object-banner')).replace(/\s+/g, ' '), /fib\.obj \([\d,]+ bytes\) is loaded: Run and Step through use this object file/);
  await screenshot(page, 'object-loaded');
  // Run, and Ctrl-Enter in the editor, run fib.obj and say so; the editor
  // still holds gcd.
  for (const how of [() => page.click('#run'), async () => { await page.click('#editor .cm-content'); await page.keyboard.press('Control+Enter'); }]) {
    await andWait(page, 'runs', how);
    const r = await results(page);
    assert.deepEqual(r.output, fib.output);
    assert.match(r.runStatusText, /^Exit status 0 · .* · ran fib\.obj \(the opened object file\)$/);
  }
  assert.deepEqual((await programBytes(page)).source, example('gcd'));
  // Back to the program: by the banner's button, by editing, or by a compile.
  for (const back of [() => page.click('#close-object'), () => page.evaluate(() => {
    const { view } = window.playgroundApi.editor;
    view.dispatch({ changes: { from: 0, insert: ' ' } });
  }), () => andWait(page, 'compiles', () => page.click('#compile'))]) {
    await andWait(page, 'runs', () => page.setInputFiles('#open', { name: 'fib.obj', mimeType: 'text/plain', buffer: fib.object }));
    await back();
    assert.equal(await page.isHidden('#object-banner'), true);
    await andWait(page, 'runs', () => page.click('#run'));
    const r = await results(page);
    assert.deepEqual(r.output, gcd.output);
    assert.match(r.runStatusText, /ran a\.obj \(compiled from the program\)$/);
  }
});

test('from the keyboard: the step view takes its keys at once, file buttons show focus, error lines stay marked', async () => {
  await setProgram(page, example('fact'));
  await page.focus('#step');
  const moves = () => page.evaluate(() => Number(document.getElementById('stepper').dataset.moves || 0));
  const before = await moves();
  await page.keyboard.press('Enter');
  await page.waitForFunction((b) => Number(document.getElementById('stepper').dataset.moves || 0) > b, before);
  await page.waitForFunction(() => document.activeElement.closest('#stepper') !== null);
  assert.equal(await page.evaluate(() => window.playgroundApi.stepper.state.point.step), 1);
  const stepped = await moves();
  await page.keyboard.press('ArrowRight');
  await page.waitForFunction((b) => Number(document.getElementById('stepper').dataset.moves) > b, stepped);
  assert.equal(await page.evaluate(() => window.playgroundApi.stepper.state.point.step), 2);

  // Each file button's label shows the focus ring of its hidden input.
  for (const id of ['open', 'open-source', 'open-input']) {
    await page.focus('#compile');
    let guard = 0;
    while (await page.evaluate(() => document.activeElement.id) !== id && guard++ < 40) await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), id);
    const ring = await page.$eval(`label[for=${id}]`, (l) => {
      const s = getComputedStyle(l);
      return `${s.outlineStyle} ${s.outlineWidth}`;
    });
    assert.equal(ring, 'solid 3px', id);
  }
  const unfocused = await page.$eval('label[for=open]', (l) => getComputedStyle(l).outlineStyle);
  assert.equal(unfocused, 'none');

  // The cursor on the error line leaves its colour and its bar.
  await setProgram(page, `(def main () ()\n  (sys 1 ${'x'.repeat(40)}))\n`);
  await andWait(page, 'compiles', () => page.click('#compile'));
  const line = await page.evaluate(() => window.playground.compiled.errorLine);
  assert.equal(line, 2);
  await page.evaluate((n) => {
    const { view } = window.playgroundApi.editor;
    view.focus();
    view.dispatch({ selection: { anchor: view.state.doc.line(n).from + 2 } });
  }, line);
  const styles = await page.$$eval('#editor .cm-line', (ls) => ls.map((l) => ({
    classes: l.className, background: getComputedStyle(l).backgroundColor, bar: getComputedStyle(l).boxShadow })));
  const marked = styles[line - 1];
  assert.match(marked.classes, /cm-activeLine/);
  assert.match(marked.classes, /cm-error-line/);
  assert.equal(marked.background, 'rgb(253, 226, 225)');
  assert.match(marked.bar, /rgb\(161, 22, 27\)/);
  assert.notEqual(styles[0].background, marked.background);
  await screenshot(page, 'error-line-under-cursor');
});

test('on a phone a tap sets breakpoints, and the step controls stay beside the frames', async () => {
  const context = await browser.newContext({ viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true });
  const phone = await context.newPage();
  await phone.goto(url);
  await phone.waitForFunction(() => document.body.dataset.ready === 'true');
  await phone.selectOption('#examples', 'fact');
  const moved = async (action) => {
    const b = await phone.evaluate(() => Number(document.getElementById('stepper').dataset.moves || 0));
    await action();
    await phone.waitForFunction((m) => Number(document.getElementById('stepper').dataset.moves || 0) > m, b);
    return phone.evaluate(() => window.playgroundApi.stepper.state.point);
  };
  await moved(() => phone.tap('#step'));
  const product = 'svg[data-function=fact] g.node[data-label="* "]';
  const count = () => phone.locator('#stepper svg[data-function=fact] g.node').count();
  const nodes = await count();
  // Without the switch a tap collapses the node, as a click does.
  await phone.locator(`#stepper ${product}`).tap();
  assert.ok(await count() < nodes, 'a tap collapses');
  await phone.locator(`#stepper ${product}`).tap();
  assert.equal(await count(), nodes);
  // With it a tap sets the breakpoint, and a run stops there.
  await phone.tap('#tap-breakpoints');
  assert.equal(await phone.isChecked('#tap-breakpoints'), true);
  await phone.locator(`#stepper ${product}`).tap();
  assert.equal(await count(), nodes, 'no collapse');
  assert.match(await phone.getAttribute(`#stepper ${product}`, 'class'), /breakpoint/);
  const key = (await phone.getAttribute(`#stepper ${product}`, 'data-keys')).split(' ')[0];
  const stop = await moved(() => phone.tap('#stepper .stepper-controls button:text-is("Continue")'));
  assert.equal(stop.kind, 'enter');
  assert.equal(stop.active[stop.active.length - 1].key, key);
  // A second tap clears it.
  await phone.locator(`#stepper ${product}`).tap();
  assert.doesNotMatch(await phone.getAttribute(`#stepper ${product}`, 'class'), /breakpoint/);

  // The controls and the frames on one screen, however the page is
  // scrolled to the frames, and after each step.
  const onScreen = () => phone.evaluate(() => {
    const controls = document.querySelector('#stepper .stepper-controls').getBoundingClientRect();
    const frames = document.querySelector('#stepper .stepper-side table').getBoundingClientRect();
    return { controlsTop: controls.top, controlsBottom: controls.bottom, framesTop: frames.top, height: innerHeight };
  });
  await phone.$eval('#stepper .stepper-side table', (t) => t.scrollIntoView({ block: 'end' }));
  for (let i = 0; i < 4; i++) {
    const at = await onScreen();
    assert.ok(at.controlsTop >= 0 && at.controlsBottom <= at.height, `controls on screen: ${JSON.stringify(at)}`);
    assert.ok(at.framesTop >= at.controlsBottom && at.framesTop < at.height - 40, `frames on screen: ${JSON.stringify(at)}`);
    await moved(() => phone.tap('#stepper .stepper-controls button:text-is("Step ▶")'));
  }
  await screenshot(phone, 'phone-step-view');
  await context.close();
});

test('on a laptop screen the editor\'s marks stay in sight: a node pointed at below it, a step', async () => {
  const laptop = await openPlayground(browser, url, { viewport: { width: 1366, height: 800 } });
  const inSight = (r, height) => r && r.top >= 0 && r.bottom <= height;
  try {
    // A node pointed at anywhere down the trees keeps the pointer, and its
    // span shows in the editor, on screen.
    await laptop.evaluate((t) => window.playgroundApi.editor.setText(t), example('sort').toString('latin1'));
    await andWait(laptop, 'compiles', () => laptop.click('#compile'));
    await laptop.click('#tab-trees');
    for (const y of [300, 700, 1200]) {
      await laptop.evaluate((at) => window.scrollTo(0, at), y);
      const node = await laptop.evaluate(() => {
        const g = [...document.querySelectorAll('#trees g.node')].find((n) => {
          const r = n.getBoundingClientRect();
          return r.height && r.top > 300 && r.bottom < 700;
        });
        const r = g.getBoundingClientRect();
        return { x: r.x + r.width / 2, y: r.y + r.height / 2, scrollY };
      });
      await laptop.mouse.move(node.x, node.y);
      await laptop.waitForTimeout(100);
      const seen = await laptop.evaluate(() => ({
        scrollY, hovered: !!document.querySelector('#trees g.node:hover'), height: innerHeight,
        span: document.querySelector('#editor .cm-source-span')?.getBoundingClientRect().toJSON(),
      }));
      assert.equal(seen.scrollY, node.scrollY, `the page stays at ${y}`);
      assert.ok(seen.hovered, `the node stays under the pointer at ${y}`);
      assert.ok(inSight(seen.span, seen.height), `its span on screen at ${y}: ${JSON.stringify(seen.span)}`);
      await laptop.mouse.move(2, 2);
    }
    // On a screen too low for the editor to stay beside the results, the
    // page still stays where it is.
    await laptop.setViewportSize({ width: 1366, height: 600 });
    await laptop.evaluate(() => window.scrollTo(0, 900));
    const low = await laptop.evaluate(() => {
      const g = [...document.querySelectorAll('#trees g.node')].find((n) => {
        const r = n.getBoundingClientRect();
        return r.height && r.top > 200 && r.bottom < 500;
      });
      const r = g.getBoundingClientRect();
      return { x: r.x + r.width / 2, y: r.y + r.height / 2, scrollY };
    });
    await laptop.mouse.move(low.x, low.y);
    await laptop.waitForTimeout(100);
    assert.deepEqual(await laptop.evaluate(() => ({ scrollY, hovered: !!document.querySelector('#trees g.node:hover'),
      span: !!document.querySelector('#editor .cm-source-span') })), { scrollY: low.scrollY, hovered: true, span: true });
    await laptop.mouse.move(2, 2);
    await laptop.setViewportSize({ width: 1366, height: 800 });

    // A data breakpoint on line 3 (bump's tree is drawn last): the node and
    // the editor's line both on screen.
    const source = '(let count)\n(def bump (k) ()\n  (set count (+ count k)))\n(def f (n) ()\n  (if n\n' +
      '    (+ 1 (f (- n 1)))\n    0))\n(def main () (i)\n  (do (set i 1)\n    (while (< i 6)\n' +
      '      (do (bump i) (sys 1 (f 3))\n        (set i (+ i 1))))))\n';
    await laptop.evaluate(() => window.scrollTo(0, 0));
    await laptop.evaluate((t) => window.playgroundApi.editor.setText(t), source);
    const moved = async (action) => {
      const b = await laptop.evaluate(() => Number(document.getElementById('stepper').dataset.moves || 0));
      await action();
      await laptop.waitForFunction((m) => Number(document.getElementById('stepper').dataset.moves || 0) > m, b);
    };
    await moved(() => laptop.click('#step'));
    const globals = await laptop.evaluate(() => window.playgroundApi.stepper.state.globals);
    await laptop.selectOption('#stepper .stepper-watch select', String(globals[0].at));
    await laptop.click('#stepper .stepper-watch button:text-is("Watch")');
    for (let k = 0; k < 2; k++) {
      await moved(() => laptop.click('#stepper .stepper-controls button:text-is("Continue")'));
      await laptop.waitForTimeout(100);
      const seen = await laptop.evaluate(() => {
        const scroller = document.querySelector('#editor .cm-scroller').getBoundingClientRect();
        const line = document.querySelector('#editor .cm-step-line')?.getBoundingClientRect();
        return { height: innerHeight, kind: window.playgroundApi.stepper.state.point.kind,
          line: line && line.top >= scroller.top && line.bottom <= scroller.bottom ? line.toJSON() : null,
          node: document.querySelector('#stepper g.node.current')?.getBoundingClientRect().toJSON() };
      });
      assert.equal(seen.kind, 'store');
      assert.ok(inSight(seen.line, seen.height), `line 3 on screen: ${JSON.stringify(seen)}`);
      assert.ok(inSight(seen.node, seen.height), `the node on screen: ${JSON.stringify(seen)}`);
    }
    await screenshot(laptop, 'laptop-step-view');
  } finally {
    await laptop.context().close();
  }
});

test('a reload keeps the program and its input; a share link still wins', async () => {
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  const p = await context.newPage();
  const ready = () => p.waitForFunction(() => document.body.dataset.ready === 'true');
  await p.goto(url);
  await ready();
  const source = bytes('; kept \xff\r\n(def main () (c) (do (set c (sys 4 0)) (sys 1 c)))\n');
  const input = bytes('\xc3\xa9\r');
  await andWait(p, 'saves', () => setProgram(p, source, input));
  await p.reload();
  await ready();
  assert.deepEqual(await programBytes(p), { source, input });
  assert.equal(await p.inputValue('#examples'), '');
  // An example, kept: the menu shows it again.
  await andWait(p, 'saves', () => p.selectOption('#examples', 'sort'));
  await p.reload();
  await ready();
  assert.equal(await p.inputValue('#examples'), 'sort');
  assert.deepEqual((await programBytes(p)).source, example('sort'));

  // A link opens its own program over the kept one ...
  const shared = { source: Buffer.from('(def main () () (sys 1 5))'), input: Buffer.from('s') };
  await setProgram(p, shared.source, shared.input);
  await p.click('#share');
  await p.waitForFunction(() => location.hash.startsWith('#p='));
  const link = await p.evaluate(() => location.href);
  await andWait(p, 'saves', () => setProgram(p, 'other', ''));
  await p.goto('about:blank');
  await p.goto(link);
  await ready();
  assert.deepEqual(await programBytes(p), shared);
  // ... and once it is edited the address no longer holds the link, so that
  // a reload keeps the edit.
  await andWait(p, 'saves', () => p.evaluate(() => window.playgroundApi.editor.view.dispatch({ changes: { from: 0, insert: ';e\n' } })));
  assert.equal(await p.evaluate(() => location.hash), '');
  await p.reload();
  await ready();
  assert.deepEqual((await programBytes(p)).source, Buffer.concat([Buffer.from(';e\n'), shared.source]));
  await context.close();
});

test('the language guide is linked and shipped with the site', async () => {
  const markdown = readFileSync(join(sourceDir, 'docs', 'language.md'));
  const href = await page.getAttribute('#guide', 'href');
  assert.equal(href, 'language.html');
  const [guide] = await Promise.all([page.context().waitForEvent('page'), page.click('#guide')]);
  await guide.waitForLoadState();
  // Every heading of the Markdown, in order, outside its code blocks.
  const headings = [];
  let fenced = false;
  for (const line of markdown.toString().split('\n')) {
    if (line.startsWith('```')) fenced = !fenced;
    const m = !fenced && /^(#{1,3}) (.*)$/.exec(line);
    if (m) headings.push(`${m[1].length} ${m[2].replace(/`/g, '')}`);
  }
  const shown = await guide.$$eval('article h1, article h2, article h3', (hs) => hs.map((h) => `${h.tagName[1]} ${h.textContent}`));
  assert.deepEqual(shown, headings);
  assert.equal(await guide.textContent('article h1'), 'The varlok language');
  // The list of sections leads to each section.
  const sections = await guide.$$eval('nav a[href^="#"]', (as) => as.map((a) => [a.textContent, document.querySelector(a.getAttribute('href'))?.tagName]));
  assert.deepEqual(sections.map(([t]) => `2 ${t}`), headings.filter((h) => h.startsWith('2 ')));
  assert.ok(sections.every(([, tag]) => tag === 'H2'));
  // Code blocks as written, tables as tables.
  const firstCode = /```\n([^]*?)```/.exec(markdown.toString())[1];
  assert.equal(await guide.textContent('article pre code'), firstCode);
  assert.equal(await guide.locator('article table').count(), (markdown.toString().match(/^\|[-| ]+\|$/gm) || []).length);
  assert.ok(await guide.locator('article table').count() > 0);
  const raw = await guide.evaluate(() => fetch('language.md').then((r) => r.arrayBuffer()).then((b) => Array.from(new Uint8Array(b))));
  assert.deepEqual(Buffer.from(raw), markdown);
  await screenshot(guide, 'guide');
  // And back.
  await guide.click('header a.guide');
  await guide.waitForFunction(() => document.body.dataset.ready === 'true');
  await guide.close();
});

test('the head\'s script starts the two workers on its own, and the page uses those two', async () => {
  const context = await browser.newContext();
  const p = await context.newPage();
  await p.addInitScript(() => {
    window.workersMade = 0;
    const Made = window.Worker;
    window.Worker = class extends Made {
      constructor(...args) { super(...args); window.workersMade++; }
    };
  });
  // Without the page's main script, core.js alone brings both workers up.
  await p.route('**/app.js', (route) => route.abort());
  await p.goto(url);
  await p.waitForFunction(() => window.varlokWorkers && window.varlokWorkers.compiler && window.varlokWorkers.runner);
  await p.evaluate(() => Promise.all([window.varlokWorkers.compiler.ready, window.varlokWorkers.runner.ready]));
  assert.equal(await p.evaluate(() => window.workersMade), 2);
  // With it, the page is ready on the same two.
  await p.unroute('**/app.js');
  await p.reload();
  await p.waitForFunction(() => document.body.dataset.ready === 'true');
  assert.equal(await p.evaluate(() => window.workersMade), 2);
  await setProgram(p, '(def main () () (sys 1 3))');
  await andWait(p, 'runs', () => p.click('#run'));
  assert.equal(await p.textContent('#output'), '3');
  await context.close();
});

test('the run worker warms up while idle; a Run asked for meanwhile is answered as ever', async () => {
  const context = await browser.newContext();
  const p = await context.newPage();
  await p.goto(url);
  await p.waitForFunction(() => document.body.dataset.ready === 'true');
  // At once after loading, the warm-up is still going (it stops only once
  // its runs are faster): the Run waits for the slice in progress only, and
  // nothing of the warm-up's own output or exit reaches the page.
  const source = '(def main () (i) (do (set i 0) (while (< i 5) (do (sys 1 i) (sys 2 10) (set i (+ i 1)))) 7))';
  await setProgram(p, source);
  for (const round of [1, 2]) await runAgainstCommandLine(p, source, '', `run ${round} after loading`);
  assert.equal(await p.textContent('#output'), '0\n1\n2\n3\n4\n');
  // The warm-up goes on after the runs and ends by itself.
  await p.waitForFunction(() => window.varlokWorkers.runner.warmed, null, { timeout: 30000 });
  const warmed = await p.evaluate(() => window.varlokWorkers.runner.warmed);
  assert.ok(warmed.runs > 1 && warmed.times.length === warmed.runs, JSON.stringify(warmed));
  await runAgainstCommandLine(p, source, '', 'a run after the warm-up');
  // The compile worker does not warm up: it only compiles.
  assert.equal(await p.evaluate(() => window.varlokWorkers.compiler.warmed), undefined);
  await context.close();
});
