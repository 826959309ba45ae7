// The program's source beside the trees and the runs: a tree node pointed
// at or selected highlights its span in the editor, the cursor in the
// editor marks the nodes made from that spot, and a run that stops with a
// fatal error says in which function and on which line, with the calls that
// led there, and marks that line in the editor.
//
// Where an error happened is found by replaying the run to its end in the
// step engine, on a worker of its own (a long replay never holds up the
// next run), and reading the evaluations in progress there.
import { drawAllTrees, highlightSourceAt } from './trees.js';
import { installSourceMarks } from './source_marks.js';
import { byteMapper, locateError } from './source_map.js';
import { requestAside } from './engine.js';

// Frames listed in full up to this many; a deeper chain shows its innermost
// and outermost ones.
const CHAIN_SHOWN = 12;

export function createSourceView(editor, { treesBox, errorBox }) {
  let source = null;   // the source map of the compile shown
  let mapper = null;   // its text's byte offsets
  let description = null;
  let pictures = [];
  let locating = null;
  const marks = installSourceMarks(editor.view, {
    onCursor: (pos) => cursorMoved(pos),
    // The map is of the text compiled; an edit ends it until the next compile.
    onEdit: () => { mapper = null; },
  });

  const where = document.createElement('div');
  where.id = 'run-where';
  where.className = 'run-where';
  where.hidden = true;
  where.setAttribute('role', 'status');
  errorBox.after(where);

  function toRange(span) {
    if (!span || !mapper) return null;
    return { from: mapper.pos(span[4]), to: mapper.pos(span[5]) };
  }

  function cursorMoved(pos) {
    if (!mapper || !pictures.length) return;
    const visible = !treesBox.closest('[hidden]');
    highlightSourceAt(pictures, description, mapper.byte(pos), { scroll: visible });
  }

  // A compile's reply: its source map belongs to the editor's text now.
  function compiled(reply) {
    source = reply.status === 0 && reply.source ? reply.source : null;
    mapper = source ? byteMapper(editor.text()) : null;
    if (reply.trees && source) reply.trees.source = source;
    marks.showSpan(null);
    marks.markRunError(0);
  }

  // The pictures in view first, the others soon after; onDrawn() once all are.
  function drawTrees(trees, options = {}) {
    description = trees;
    pictures = drawAllTrees(treesBox, trees, {
      ...options,
      inViewFirst: true,
      onPoint: (span) => marks.showSpan(toRange(span)),
    });
    return pictures;
  }

  // An object file opened without its source: nothing to map.
  function forget() {
    source = null;
    mapper = null;
    pictures = [];
    marks.showSpan(null);
    marks.markRunError(0);
  }

  function runStarted() {
    if (locating) locating.cancel();
    locating = null;
    where.hidden = true;
    where.textContent = '';
    marks.markRunError(0);
  }

  function showChain(found) {
    where.textContent = '';
    const head = document.createElement('div');
    head.className = 'run-where-head';
    head.textContent = `in ${found.name}, line ${found.line}`;
    where.appendChild(head);
    const list = document.createElement('ol');
    list.className = 'call-chain';
    list.setAttribute('aria-label', 'Calls that led there, innermost first');
    const frames = found.frames;
    const shown = frames.length > CHAIN_SHOWN
      ? [...frames.slice(0, CHAIN_SHOWN - 2).map((f, i) => [f, i]), null,
        ...frames.slice(-2).map((f, i) => [f, frames.length - 2 + i])]
      : frames.map((f, i) => [f, i]);
    for (const entry of shown) {
      const li = document.createElement('li');
      if (!entry) {
        li.className = 'more';
        li.textContent = `… ${frames.length - CHAIN_SHOWN} more calls`;
      } else {
        const [f, i] = entry;
        li.value = i + 1;
        const button = document.createElement('button');
        button.type = 'button';
        button.textContent = `${f.name}, line ${f.line}`;
        button.addEventListener('click', () => marks.markRunError(f.line));
        li.appendChild(button);
        if (i === 0) li.className = 'innermost';
      }
      list.appendChild(li);
    }
    where.appendChild(list);
  }

  // A run of the compiled object ended with status `status` and an error
  // line; finds where, and shows it after the error line.
  async function runFailed(object, input) {
    if (!source) return null;
    const map = source;
    where.hidden = false;
    where.textContent = 'Finding where the error happened…';
    const job = requestAside({
      type: 'step', object, input, mode: 0, target: Number.MAX_SAFE_INTEGER, after: 0, breakpoints: [],
    });
    locating = job;
    let reply;
    let failure = '';
    try {
      reply = await job.reply;
    } catch (error) {
      reply = null;
      failure = /call stack/i.test(error.message)
        ? ': the run nests deeper than the step engine can follow in the browser'
        : `: ${error.message}`;
    }
    if (locating !== job || source !== map) return null;
    locating = null;
    const found = reply && reply.type === 'stepped' && reply.point.kind === 'error'
      ? locateError(map, reply.point) : null;
    if (!found) {
      where.textContent = reply && reply.type === 'stopped' ? ''
        : `Where the error happened could not be found${failure}.`;
      where.hidden = !where.textContent;
      document.body.dataset.located = String(Number(document.body.dataset.located || 0) + 1);
      return null;
    }
    showChain(found);
    marks.markRunError(found.line);
    document.body.dataset.located = String(Number(document.body.dataset.located || 0) + 1);
    return found;
  }

  return { compiled, drawTrees, forget, runStarted, runFailed, marks, get pictures() { return pictures; } };
}
