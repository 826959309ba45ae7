// A node's key, as the core hands it out (host/node_key.h) on the code
// trees' nodes, a stop's evaluations, the line heads and the counts:
// "p<i>" for the evaluation of the list at pair i, "a<i>" for that of the
// word in the head of pair i ("a0": a word read from no pair). This is the
// page's one reader of it.

// { list, pair } of a key; null for anything that is not one.
export function parseKey(key) {
  const m = /^([pa])(\d+)$/.exec(key);
  return m && { list: m[1] === 'p', pair: +m[2] };
}

// The step engine's number for a key (2 * i for a list, 2 * i + 1 for a
// word), which a breakpoint pattern hands it.
export function keyNumber(key) {
  const k = parseKey(key);
  return k.pair * 2 + (k.list ? 0 : 1);
}

// The key of a word read from no pair: a list's element beyond its end.
export const NO_PAIR_KEY = 'a0';
