// The server as a client that knows only the protocol sees it: frames it
// cannot read, notifications that lack what they must hold, incremental
// edits around carriage returns, and the words of its answers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { isDeepStrictEqual } from 'node:util';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { RawClient, frame } from './rpc.mjs';
import { sourceDir } from './harness.mjs';
import { compileNative } from './native.mjs';
import { builtinDocs } from '../tools/guide-tables.mjs';

const URI = 'file:///scratch/a.vl';

async function session(body) {
  const client = new RawClient();
  try {
    await client.initialize();
    await body(client);
    assert.equal(client.exit, null, `the server exited: ${client.stderr}`);
  } finally {
    await client.close();
  }
}

test('an open without its text is refused in the log and the server stays up', () =>
  session(async (client) => {
    // [what, the didOpen's params, what the log says]
    const CASES = [
      ['no text', { textDocument: { uri: URI, languageId: 'varlok', version: 1 } }, /didOpen without the text/],
      ['a text that is a number', { textDocument: { uri: URI, languageId: 'varlok', version: 1, text: 7 } }, /didOpen without the text/],
      ['no document', {}, /didOpen without a document uri/],
      ['no params', undefined, /didOpen without a document uri/],
      ['a uri that is not a string', { textDocument: { uri: 3, languageId: 'varlok', version: 1, text: '' } }, /didOpen without a document uri/],
    ];
    for (const [what, params, reason] of CASES) {
      const seen = client.notifications.length;
      client.notify('textDocument/didOpen', params);
      const logged = await client.until(
        () => client.notifications.slice(seen).find((n) => n.method === 'window/logMessage' && n.params.type === 1),
        10000,
        `an error logged for ${what}`,
      );
      assert.match(logged.params.message, reason, what);
      // Nothing was opened: a request on the document finds none.
      const hover = await client.request('textDocument/hover', { textDocument: { uri: URI }, position: { line: 0, character: 0 } });
      assert.equal(hover.result, null, what);
    }
    // Changes to what was never opened are logged too.
    client.notify('textDocument/didChange', { textDocument: { uri: URI, version: 2 }, contentChanges: [{ text: 'x' }] });
    await client.logged(/never opened|not open/);
    const seen = client.notifications.length;
    const text = '(def main () () (foo))\n(bar)\n';
    client.open(URI, text);
    const published = await client.diagnostics(URI, seen);
    assert.deepEqual(
      published.params.diagnostics.map((d) => d.message),
      [compileNative(Buffer.from(text)).split('\n').filter(Boolean).pop()],
    );
  }));

// Each kind of frame that cannot be read, followed by a request that must
// be answered. Where `prompt`, the frame is known for what it is as soon as
// it has come: it is logged before anything follows it; the others come in
// one write with the request.
const BAD_FRAMES = [
  ['a Content-Length shorter than the body', () => Buffer.from('Content-Length: 10\r\n\r\n{"jsonrpc":"2.0","id":900,"method":"shutdown"}'), 'prompt'],
  ['a Content-Length longer than the body', () => Buffer.from('Content-Length: 400\r\n\r\n{"jsonrpc":"2.0","method":"$/nothing"}')],
  ['a body without a header', () => Buffer.from('{"jsonrpc":"2.0","method":"$/nothing"}')],
  ['a header without a Content-Length', () => Buffer.from('Content-Type: application/json\r\n\r\n{"jsonrpc":"2.0","method":"$/nothing"}'), 'prompt'],
  ['a Content-Length that is no number', () => Buffer.from('Content-Length: ten\r\n\r\n{}'), 'prompt'],
  ['raw binary', () => Buffer.from(Array.from({ length: 3000 }, (_, i) => (i * 7919 + 13) % 256)), 'prompt'],
  ['a body that is not JSON', () => frame('{"jsonrpc": "2.0", "id": 901, "method"'), 'prompt'],
  ['a body that is null', () => frame('null'), 'prompt'],
  ['a body that is a list', () => frame('[1, 2]'), 'prompt'],
  ['a header cut off by the next frame', () => Buffer.from('Content-Len')],
  // Found by the fuzzer: the connection fails on it, and held up the frames
  // read with it.
  ['a $/cancelRequest without an id', () => frame({ jsonrpc: '2.0', method: '$/cancelRequest', params: {} })],
];

test('after each frame that cannot be read the server logs it and answers the next request', () =>
  session(async (client) => {
    client.open(URI, '(def main () () 1)\n');
    for (const [what, bytes, prompt] of BAD_FRAMES) {
      const seen = client.notifications.length;
      const isLogged = () => client.notifications.slice(seen).some((n) => n.method === 'window/logMessage' && n.params.type <= 2);
      const id = `after ${what}`;
      const request = frame({ jsonrpc: '2.0', id, method: 'textDocument/hover', params: { textDocument: { uri: URI }, position: { line: 0, character: 6 } } });
      if (prompt) {
        client.write(bytes());
        await client.until(isLogged, 10000, `a log line for ${what}`);
        client.write(request);
      } else {
        client.write(Buffer.concat([bytes(), request]));
      }
      const answer = await client.answer(id, 10000).catch((e) => assert.fail(`${what}: ${e.message}`));
      assert.match(answer.result?.contents.value ?? '', /\*\*function\*\* `main`/, what);
      assert.ok(isLogged(), `${what}: nothing logged`);
    }
    // A request whose frame was cut short was not answered: it was not read.
    assert.equal(client.answers.has(900), false);
  }));

test('a frame whose strings hold the words of a header is read as it stands', () =>
  session(async (client) => {
    // The last bytes of the frame might begin a header line, as far as the
    // reader can tell before it parses the body.
    const text = '; Content-Length: 12\r\n;\r\n(def main () () 1)\n; Content-Type: x';
    const seen = client.notifications.length;
    client.open(URI, text);
    const published = await client.diagnostics(URI, seen);
    assert.equal(compileNative(Buffer.from(text)).split('\n')[0], 'main');
    assert.deepEqual(published.params.diagnostics, []);
    const id = client.post('textDocument/rename', { textDocument: { uri: URI }, position: { line: 2, character: 6 }, newName: 'Content-Type: x' });
    const answer = await client.answer(id);
    assert.match(answer.error.message, /cannot hold a blank/);
  }));

test('a huge Content-Length is skipped without holding what follows, and the next request is answered', () =>
  session(async (client) => {
    const before = await client.rss();
    client.write(Buffer.from('Content-Length: 4000000000\r\n\r\n'));
    const chunk = Buffer.alloc(1 << 20, 'x');
    for (let i = 0; i < 200; i++) {
      if (!client.child.stdin.write(chunk)) await new Promise((resolve) => client.child.stdin.once('drain', resolve));
    }
    const answer = await client.request('textDocument/hover', { textDocument: { uri: URI }, position: { line: 0, character: 0 } }, 30000);
    assert.equal(answer.result, null);
    const grown = (await client.rss()) - before;
    assert.ok(grown < 64 << 20, `the server grew by ${grown} bytes over 200 MB that it could not read`);
    await client.logged(/4000000000/);
  }));

// The client's lines end at LF, as Neovim's do: a CR is a character of its
// line. [what, text before, [start line, start character, end line, end
// character], new text, text after]
const EDITS = [
  ['LF: a word typed into a line', 'ab\ncd\n', [1, 1, 1, 1], 'x', 'ab\ncxd\n'],
  ['LF: two lines joined', 'ab\ncd\n', [0, 2, 1, 0], '', 'abcd\n'],
  ['LF: a line split', 'ab\ncd\n', [0, 1, 0, 1], '\n', 'a\nb\ncd\n'],
  ['CR LF: the CR taken off the line end', 'ab\r\ncd\r\n', [0, 2, 0, 3], '', 'ab\ncd\r\n'],
  ['CR LF: the pair split by a character', 'ab\r\ncd\n', [0, 3, 0, 3], 'x', 'ab\rx\ncd\n'],
  ['CR LF: the pair split by an LF', 'ab\r\ncd\n', [0, 3, 0, 3], '\n', 'ab\r\n\ncd\n'],
  ['CR LF: the LF taken, the CR left in the joined line', 'ab\r\ncd\n', [0, 3, 1, 0], '', 'ab\rcd\n'],
  ['CR LF: two lines joined over their pair', 'ab\r\ncd\r\n', [0, 2, 1, 0], ' ', 'ab cd\r\n'],
  ['CR LF: a pair made by deleting between CR and LF', 'ab\rx\ncd\n', [0, 3, 0, 4], '', 'ab\r\ncd\n'],
  ['CR LF: a pair made by an LF typed after a CR', 'ab\rcd\n', [0, 3, 0, 3], '\n', 'ab\r\ncd\n'],
  ['CR LF: lines inserted with CR LF ends', 'ab\r\ncd\r\n', [1, 0, 1, 0], 'x\r\ny\r\n', 'ab\r\nx\r\ny\r\ncd\r\n'],
  ['CR: a character after a lone CR on its line', 'a\rb\ncd\n', [0, 3, 0, 3], 'z', 'a\rbz\ncd\n'],
  ['CR: a lone CR deleted', 'a\rb\ncd\n', [0, 1, 0, 2], '', 'ab\ncd\n'],
  ['CR: the line after a lone CR is the next LF line', 'a\rb\ncd\n', [1, 1, 1, 2], '', 'a\rb\nc\n'],
  ['past the end of a CR LF line: before its pair', 'ab\r\ncd\n', [0, 40, 0, 40], 'x', 'abx\r\ncd\n'],
  ['past the last line: the end of the text', '(def f () () 1)\r\n', [7, 0, 9, 0], '(x', '(def f () () 1)\r\n(x', 'whole'],
  ['UTF-16: a CR behind characters of 2, 3 and 4 bytes', 'é€😀\r\nz\n', [0, 4, 0, 5], '', 'é€😀\nz\n'],
];

// What the server makes of a text, as far as its answers show it.
async function seen(client, uri) {
  const at = { textDocument: { uri } };
  const [tokens, symbols, folds] = await Promise.all([
    client.request('textDocument/semanticTokens/full', at),
    client.request('textDocument/documentSymbol', at),
    client.request('textDocument/foldingRange', at),
  ]);
  return { tokens: tokens.result, symbols: symbols.result, folds: folds.result };
}

test('after each incremental edit the server holds the text the client holds', () =>
  session(async (client) => {
    // Each text in the body of a function whose parameters are ab and cd,
    // so that a CR more or less changes a name or a line; a case marked
    // `whole` is the entire document.
    const program = (text) => `(let g)\n(def f (ab cd) (x) (do (set g\r\n 1)\n${text}(set x ab)))\n(def main () () (f 1 2))\n`;
    let n = 0;
    const wrong = [];
    for (const [what, textBefore, [sl, sc, el, ec], newText, textAfter, whole] of EDITS) {
      const [before, after, first] = whole ? [textBefore, textAfter, 0] : [program(textBefore), program(textAfter), 3];
      const uri = `file:///scratch/edit${n}.vl`;
      const fresh = `file:///scratch/fresh${n++}.vl`;
      const start = client.notifications.length;
      client.open(uri, before);
      client.notify('textDocument/didChange', {
        textDocument: { uri, version: 2 },
        contentChanges: [{ range: { start: { line: sl + first, character: sc }, end: { line: el + first, character: ec } }, text: newText }],
      });
      client.open(fresh, after);
      const edited = await client.until(
        () => client.notifications.slice(start).find((m) => m.method === 'textDocument/publishDiagnostics' && m.params.uri === uri && m.params.version === 2),
        10000,
        `${what}: diagnostics of the edit`,
      );
      const opened = await client.diagnostics(fresh, start);
      const message = compileNative(Buffer.from(after)).split('\n').filter(Boolean).pop();
      const faults = [];
      if (!isDeepStrictEqual(edited.params.diagnostics, opened.params.diagnostics)) faults.push('diagnostics');
      if (message.startsWith('error: ') !== (edited.params.diagnostics[0]?.message === message)) faults.push('the error varlokc prints');
      if (!isDeepStrictEqual(await seen(client, uri), await seen(client, fresh))) faults.push('tokens, outline or folds');
      if (faults.length) wrong.push(`${what}: ${faults.join(', ')}`);
    }
    assert.deepEqual(wrong, []);
  }));

test('several changes in one notification are applied in order', () =>
  session(async (client) => {
    const start = client.notifications.length;
    client.open(URI, '(def main () ()\r\n  1)\r\n');
    client.notify('textDocument/didChange', {
      textDocument: { uri: URI, version: 2 },
      contentChanges: [
        { range: { start: { line: 0, character: 15 }, end: { line: 0, character: 16 } }, text: '' },
        { range: { start: { line: 1, character: 2 }, end: { line: 1, character: 3 } }, text: 'oops' },
        { range: { start: { line: 1, character: 7 }, end: { line: 1, character: 8 } }, text: ')\r' },
      ],
    });
    const d = await client.until(
      () => client.notifications.slice(start).find((m) => m.method === 'textDocument/publishDiagnostics' && m.params.version === 2),
    );
    const text = '(def main () ()\n  oops)\r\r\n';
    assert.equal(d.params.diagnostics[0].message, compileNative(Buffer.from(text)).split('\n').filter(Boolean).pop());
    assert.deepEqual(d.params.diagnostics[0].range.start, { line: 1, character: 7 });
  }));

test('hover on an operator says what that operator computes, and counts are said in the singular', () =>
  session(async (client) => {
    const text = '(def inc (n) () (+ n 1))\n(def main () () (do (- 3 (* 2 (inc 1))) (< 1 2) (= 1 1)))\n';
    client.open(URI, text);
    const hover = async (needle) => {
      const lines = text.split('\n');
      const line = lines.findIndex((l) => l.includes(needle));
      const answer = await client.request('textDocument/hover', {
        textDocument: { uri: URI },
        position: { line, character: lines[line].indexOf(needle) + 1 },
      });
      return answer.result.contents.value;
    };
    // [operator, what its hover must say, what belongs to another operator]
    const CASES = [
      ['(+', /sum/, /difference|product/],
      ['(-', /difference/, /sum|product/],
      ['(*', /product/, /sum|difference/],
      ['(<', /less/, /greater|equal/],
      ['(=', /equal/, /less|greater/],
    ];
    for (const [needle, own, other] of CASES) {
      const value = await hover(needle);
      assert.match(value, own, needle);
      assert.doesNotMatch(value, other, needle);
    }
    const symbols = (await client.request('textDocument/documentSymbol', { textDocument: { uri: URI } })).result;
    assert.deepEqual(symbols.map((s) => s.detail), ['1 parameter, 1 slot', '0 parameters, 0 slots']);
    const items = (await client.request('textDocument/completion', { textDocument: { uri: URI }, position: { line: 1, character: 20 } })).result;
    const details = Object.fromEntries((Array.isArray(items) ? items : items.items).map((i) => [i.label, i.detail]));
    assert.equal(details.inc, 'function, 1 parameter');
    assert.equal(details.main, 'function, 0 parameters');
  }));

test('completion offers every built-in name of the compiler, and only those', () =>
  session(async (client) => {
    client.open(URI, '(def main () () (do \n 1))\n');
    const answer = await client.request('textDocument/completion', { textDocument: { uri: URI }, position: { line: 1, character: 0 } });
    const items = Array.isArray(answer.result) ? answer.result : answer.result.items;
    // Keywords 14 and operators 24; main itself is a function.
    const offered = items.filter((i) => i.kind === 14 || i.kind === 24).map((i) => i.label).sort();
    // What the language guide documents...
    const guide = builtinDocs(readFileSync(join(sourceDir, 'docs', 'language.md'), 'utf8'));
    const documented = [...Object.keys(guide.names), 'sys'].sort();
    assert.deepEqual(offered, documented);
    // ... and what varlokc compiles as built in: not as a name never declared.
    const listed = (name) => compileNative(Buffer.from(`(def main () (v) (${name} v 1 2))\n`)).split('\n')[1];
    const plain = listed('notbuiltin');
    for (const name of offered) assert.notEqual(listed(name), plain, `${name} is offered but is no built-in`);
  }));

test('the server ends when its input closes, in the middle of a frame too', async () => {
  const client = new RawClient();
  await client.initialize();
  client.write(Buffer.from('Content-Length: 100\r\n\r\n{"jsonrpc"'));
  client.child.stdin.end();
  const timer = setTimeout(() => client.child.kill('SIGKILL'), 10000);
  const exit = await client.exited;
  clearTimeout(timer);
  // Without a shutdown first, the protocol's status for an end is 1.
  assert.deepEqual(exit, { code: 1, signal: null });
});
