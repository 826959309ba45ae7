// Live trees: once a program has written into its own code, the step view
// draws each function's tree as Memory holds it at the stop shown, not as it
// was loaded, and marks the nodes that differ from the loaded program.
//
// The run worker's picture of a stop (js/worker.js, stepPicture) carries the
// code words that differ from the loaded program (codeChanged) and, when
// there are any, the trees of the loaded program's functions described from
// the stop's Memory by the core's tree builder (host/code_trees.h). A node
// is changed when a word it is drawn from differs: for the list at pair P
// its head word P (the operation it is drawn as) or its tail word P + 1
// (the rest of its elements); for the word in the head of pair A, Memory[A].
// A pair outside the loaded code (made on the heap and linked in) is new,
// so changed too.

import { parseKey } from './node_key.js';

// {signature, trees, isChanged(key)} for the trees to draw at a stop, or
// null when its code is the loaded program's.
export function liveTreesOf(reply) {
  if (!reply.trees || !reply.codeChanged || reply.codeChanged.length === 0) return null;
  const [from, end] = reply.layout.code;
  const changed = new Set(reply.codeChanged);
  const word = (i) => changed.has(i) || i < from || i >= end;
  const isChanged = (key) => {
    const { list, pair } = parseKey(key);
    return list ? word(pair) || word(pair + 1) : pair !== 0 && word(pair);
  };
  return { signature: JSON.stringify(reply.trees), trees: reply.trees, isChanged };
}

// Marks the changed nodes of one picture (trees.js), or none: a class, and a
// pen beside the node's box that stays visible under the other marks.
export function markChanged(picture, isChanged) {
  for (const [key, g] of picture.byKey) {
    const changed = !!isChanged && isChanged(key);
    g.classList.toggle('changed', changed);
    const badge = g.querySelector('.changed-badge');
    if (!changed) {
      if (badge) badge.remove();
    } else if (!badge) {
      const rect = g.querySelector('rect');
      const pen = document.createElementNS('http://www.w3.org/2000/svg', 'text');
      pen.setAttribute('class', 'changed-badge');
      pen.setAttribute('x', String(Number(rect.getAttribute('x')) - 3));
      pen.setAttribute('y', String(Number(rect.getAttribute('y')) + 1));
      pen.setAttribute('text-anchor', 'end');
      pen.textContent = '✎';
      const title = document.createElementNS('http://www.w3.org/2000/svg', 'title');
      title.textContent = 'written since the program was loaded';
      pen.appendChild(title);
      g.appendChild(pen);
    }
  }
}
