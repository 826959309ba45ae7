// Values as links to where they came from. Any view that shows a Memory
// word's value (a parameter or local, a global, a stack word, a word of the
// heap) renders it with valueLink: pressed, it moves to the last write of
// that word before the current step. A value returned renders with
// returnedLink: pressed, it moves to the beginning of the evaluation that
// returned it. After such a move, originPanel describes what was found: the
// evaluation that wrote, the words its value was read from (each a link to
// its own last write before that read), and links to the write before, the
// next write and the next read of the word.
//
// The moves themselves are the caller's: `follow` is an object of functions
// lastWrite(word), returned(), sourceWrite(word, event, stores),
// nextWrite(word), nextRead(word), recent(back), as the step-through view
// gives them.
import { h } from './element.js';

// The value `value` of Memory[word], as a link to its last write.
export function valueLink(value, word, follow, name = `Memory[${word}]`) {
  return h('button', {
    type: 'button', class: 'value-link', 'data-word': String(word),
    title: `Go to the last write of ${name} (Memory ${word}) before this step`,
    onclick: () => follow.lastWrite(word),
  }, String(value));
}

// The value an evaluation returned, as a link to that evaluation.
export function returnedLink(value, follow) {
  return h('button', {
    type: 'button', class: 'value-link', 'data-returned': 'true',
    title: 'Go to the beginning of the evaluation that returned this value',
    onclick: () => follow.returned(),
  }, String(value));
}

// The `back`-th latest value returned (1 = the latest) of a list of the
// values returned lately, as a link to its return.
export function recentLink(value, back, follow) {
  return h('button', {
    type: 'button', class: 'value-link', 'data-recent': String(back),
    title: 'Go to where this value was returned',
    onclick: () => follow.recent(back),
  }, String(value));
}

function link(text, title, onclick, data = {}) {
  return h('button', { type: 'button', class: 'origin-link', title, onclick, ...data }, text);
}

// What a move that followed a value found, at the point it reached.
// `names` gives nameOfWord(word) and describe(key) (a node's label and its
// function, as the status line writes them).
export function originPanel(origin, point, follow, names) {
  const word = origin.word;
  const name = word >= 0 ? names.nameOfWord(word) : '';
  const box = h('div', {
    class: 'origin', 'data-follow': origin.follow, 'data-found': String(origin.found),
    'data-word': String(word),
  });
  const p = (...children) => h('p', {}, ...children);
  const around = () => h('p', { class: 'toolbar origin-moves' },
    link('◀ the write before', `The last write of ${name} before this step`, () => follow.lastWrite(word), { 'data-move': 'lastWrite' }),
    link('next write ▶', `The next write of ${name}`, () => follow.nextWrite(word), { 'data-move': 'nextWrite' }),
    link('next read ▶', `The next evaluation that reads ${name}`, () => follow.nextRead(word), { 'data-move': 'nextRead' }));
  switch (origin.follow) {
    case 'lastWrite':
    case 'sourceWrite':
      if (!origin.found) {
        box.append(p(`Nothing wrote ${name} before this step: it holds what it held when the program was loaded.`), around());
        break;
      }
      box.dataset.writer = origin.writer;
      box.dataset.step = String(origin.step);
      box.dataset.sources = origin.sources.map((s) => s.word).join(' ');
      box.append(p(`${name} = ${origin.value}: written at step ${origin.step} by ${names.describe(origin.writer)}.`));
      if (origin.valueKey === null) {
        box.append(p(origin.writerOp === 19 ? 'The word written is the caller\'s FP, kept by the frame.'
          : 'The word written is a token read from the input.'));
      } else if (!origin.sources.length) {
        box.append(p(`Its value was computed by ${names.describe(origin.valueKey)} (step ${origin.valueStep}) from no Memory word.`));
      } else {
        const list = h('span', { class: 'origin-sources' });
        origin.sources.forEach((s, i) => {
          if (i) list.append(', ');
          list.append(link(names.nameOfWord(s.word), `The last write of ${names.nameOfWord(s.word)} before it was read here`,
            () => follow.sourceWrite(s.word, s.event, s.stores), { 'data-word': String(s.word) }));
        });
        box.append(p(`Its value was computed by ${names.describe(origin.valueKey)} (step ${origin.valueStep}) from `, list,
          origin.cut ? ` (the last ${origin.sources.length} words of ${origin.reads} reads)` : '', '.'));
      }
      box.append(around());
      break;
    case 'nextWrite':
      box.append(p(origin.found ? `The next write of ${name}.` : `No write of ${name} after that step.`), around());
      break;
    case 'nextRead':
      box.append(p(origin.found ? `The next read of ${name}, by the evaluation that has just returned ${point.value}.`
        : `No evaluation reads ${name} after that step.`), around());
      break;
    case 'recent':
      box.append(p(origin.found ? `The return of that value, ${point.value}.`
        : 'That value was returned before the ones kept.'));
      break;
    default:
      box.append(p(origin.found ? 'The beginning of the evaluation that returned that value.'
        : 'Only a value returned here can be followed to its evaluation.'));
  }
  return box;
}
