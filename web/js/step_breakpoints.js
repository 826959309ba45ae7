// The step-through view's breakpoints: on nodes (by evaluation key), on
// source lines (each line stands for the nodes that start on it, its line
// heads) and on data (Memory words whose writes stop a run), and the
// pattern of the worker's moves that stop at them (web/src/stepper.h).
import { keyNumber } from './node_key.js';

// For every line of the source: the keys of its line heads (found by the
// core, host/line_heads.h) among the nodes of the loaded trees (`index`, by
// key), which is what a line breakpoint stops at.
export function indexLines(index, source) {
  const lines = new Map();
  for (const [line, key] of source?.lineHeads || []) {
    if (!index.has(key)) continue;
    if (!lines.has(line)) lines.set(line, new Set());
    lines.get(line).add(key);
  }
  return lines;
}

// Memory's size: a data breakpoint watches a word below it.
const MEMORY_WORDS = 110000;

export function createBreakpoints() {
  const nodes = new Set();     // node keys
  const lines = new Set();     // line numbers
  const watches = new Map();   // Memory index -> the name it is shown by
  let heads = new Map();       // line -> the keys a breakpoint there stops at

  function keys() {
    const all = new Set(nodes);
    for (const line of lines) for (const k of heads.get(line) || []) all.add(k);
    return [...all];
  }

  return {
    nodes,
    lines,
    watches,

    // The line heads of the program being stepped (indexLines).
    setLineHeads(map) { heads = map; },
    hasLine: (line) => heads.has(line),

    toggleNode(key) {
      if (nodes.has(key)) nodes.delete(key);
      else nodes.add(key);
    },
    // A line with no node starting on it takes no breakpoint.
    toggleLine(line) {
      if (lines.has(line)) lines.delete(line);
      else if (heads.has(line)) lines.add(line);
    },
    // False for an index outside Memory.
    watch(at, name) {
      if (!Number.isInteger(at) || at < 0 || at >= MEMORY_WORDS) return false;
      watches.set(at, name || `Memory[${at}]`);
      return true;
    },
    unwatch(at) { watches.delete(at); },

    any: () => nodes.size > 0 || watches.size > 0 || lines.size > 0,
    keys,
    // What Continue and Back to breakpoint stop at.
    pattern: () => ({ calls: false, nodes: keys().map(keyNumber), words: [...watches.keys()] }),
  };
}
