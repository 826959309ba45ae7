// The host layer's script that every module's JavaScript calls its module
// through (host/js/module.js), on a stand-in module: what each kind of
// argument is handed over as, that every copy is freed after the call, and
// how the answers of the result slots are read. The real modules are driven
// by the suites of the page, the language server and the adapter.
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const { call, result, resultView } = require('../../../host/js/module.js');

// A module with a heap, an allocator that never reuses an address and keeps
// the size of each allocation, and a function that records what it was
// called with.
function standIn() {
  const m = {
    HEAPU8: new Uint8Array(4096),
    next: 8,
    live: new Set(),
    sizes: new Map(),
    calls: [],
    slots: [],
    _malloc(n) {
      const p = m.next;
      m.next += n + 8;
      m.live.add(p);
      m.sizes.set(p, n);
      return p;
    },
    _free(p) {
      assert.ok(m.live.delete(p), `${p} freed once, after it was allocated`);
    },
    _f(...args) {
      m.calls.push(args);
      return 7;
    },
    _host_result(slot) {
      return m.slots[slot] ? m.slots[slot].at : 0;
    },
    _host_result_length(slot) {
      return m.slots[slot] ? m.slots[slot].bytes.length : 0;
    },
    answer(slot, bytes) {
      const at = 2048 + 256 * slot;
      m.HEAPU8.set(bytes, at);
      m.slots[slot] = { at, bytes };
    },
  };
  return m;
}

test('each argument is handed over as its kind says, and every copy is freed', () => {
  const cases = [
    { name: 'bytes', args: [Uint8Array.of(1, 2, 3)], want: [['p', 3]], bytes: [[1, 2, 3]] },
    { name: 'a Buffer', args: [Buffer.from('ab')], want: [['p', 2]], bytes: [[97, 98]] },
    { name: 'no bytes', args: [new Uint8Array(0)], want: [['p', 0]], bytes: [[]] },
    { name: 'ints, counted in ints', args: [Int32Array.of(1, -2)], want: [['p', 2]], bytes: [[1, 0, 0, 0, 254, 255, 255, 255]] },
    { name: 'an int view into a larger buffer', args: [new Int32Array(Int32Array.of(9, 5, 6).buffer, 4, 2)], want: [['p', 2]], bytes: [[5, 0, 0, 0, 6, 0, 0, 0]] },
    { name: 'numbers as they are', args: [1, 2.5, -3], want: [1, 2.5, -3], bytes: [] },
    {
      name: 'a mix in order',
      args: [1, Uint8Array.of(9), Int32Array.of(4), 0],
      want: [1, ['p', 1], ['p', 1], 0],
      bytes: [[9], [4, 0, 0, 0]],
    },
  ];
  for (const c of cases) {
    const m = standIn();
    assert.strictEqual(call(m, '_f', ...c.args), 7, c.name);
    assert.strictEqual(m.calls.length, 1, c.name);
    const got = m.calls[0];
    const flat = c.want.flat();
    assert.strictEqual(got.length, flat.length, `${c.name}: ${got}`);
    const copies = [];
    c.want.forEach((w, i) => {
      const at = c.want.slice(0, i).flat().length;
      if (Array.isArray(w)) {
        assert.strictEqual(got[at + 1], w[1], `${c.name}: the length of argument ${i}`);
        copies.push(got[at]);
      } else {
        assert.strictEqual(got[at], w, `${c.name}: argument ${i}`);
      }
    });
    copies.forEach((p, i) => {
      assert.deepStrictEqual([...m.HEAPU8.subarray(p, p + c.bytes[i].length)], c.bytes[i], `${c.name}: copy ${i}`);
      assert.ok(m.sizes.get(p) >= Math.max(1, c.bytes[i].length), `${c.name}: copy ${i} fits what was allocated`);
    });
    assert.strictEqual(m.live.size, 0, `${c.name}: every copy is freed`);
  }
});

test("a slot's answer is read as a copy, or as a view of the module's memory", () => {
  const m = standIn();
  m.answer(0, Uint8Array.of(1, 2));
  m.answer(3, Uint8Array.of(3, 4, 5));
  assert.deepStrictEqual([...result(m)], [1, 2]);
  assert.deepStrictEqual([...result(m, 3)], [3, 4, 5]);
  assert.deepStrictEqual([...result(m, 5)], []);
  const copy = result(m, 3);
  const view = resultView(m, 3);
  m.HEAPU8[2048 + 256 * 3] = 42;
  assert.strictEqual(copy[0], 3, 'a copy keeps what was read');
  assert.strictEqual(view[0], 42, "a view is the module's memory");
});
