// The program editor: CodeMirror with the grammar's colours, line numbers,
// bracket matching, Ctrl-Enter (or Cmd-Enter) to run, and a mark on the line
// of a compile error.
import { EditorState, StateEffect, StateField, RangeSet } from '@codemirror/state';
import {
  EditorView, keymap, lineNumbers, highlightActiveLine, highlightActiveLineGutter,
  Decoration, drawSelection, GutterMarker, gutter,
} from '@codemirror/view';
import { defaultKeymap, history, historyKeymap } from '@codemirror/commands';
import {
  StreamLanguage, bracketMatching, syntaxHighlighting, HighlightStyle,
} from '@codemirror/language';
import { Tag } from '@lezer/highlight';
import { textmateMode, tokenClasses } from './textmate.js';

// One highlight tag per grammar class, styled by the class of the same name.
const tags = Object.fromEntries(tokenClasses.map((c) => [c, Tag.define()]));
const language = StreamLanguage.define({ ...textmateMode, tokenTable: tags });
const grammarStyle = HighlightStyle.define(
  tokenClasses.map((c) => ({ tag: tags[c], class: c })),
);

const setErrorLine = StateEffect.define();
const errorLineDeco = Decoration.line({ class: 'cm-error-line' });
class ErrorMarker extends GutterMarker {
  toDOM() {
    const span = document.createElement('span');
    span.textContent = '!';
    span.title = 'compile error on this line';
    return span;
  }
}
const errorField = StateField.define({
  create: () => ({ line: 0, decos: Decoration.none }),
  update(value, tr) {
    let { line } = value;
    for (const e of tr.effects) if (e.is(setErrorLine)) line = e.value;
    if (tr.docChanged && !tr.effects.some((e) => e.is(setErrorLine))) line = 0;
    if (line < 1 || line > tr.state.doc.lines) return { line: 0, decos: Decoration.none };
    const from = tr.state.doc.line(line).from;
    return { line, decos: Decoration.set([errorLineDeco.range(from)]) };
  },
  provide: (f) => EditorView.decorations.from(f, (v) => v.decos),
});
const errorGutter = gutter({
  class: 'cm-error-gutter',
  markers: (view) => {
    const { line } = view.state.field(errorField);
    if (!line) return RangeSet.empty;
    return RangeSet.of([new ErrorMarker().range(view.state.doc.line(line).from)]);
  },
});

export function createEditor(parent, { onRun, onChange, label }) {
  const view = new EditorView({
    parent,
    state: EditorState.create({
      doc: '',
      extensions: [
        lineNumbers(),
        errorGutter,
        highlightActiveLineGutter(),
        highlightActiveLine(),
        drawSelection(),
        history(),
        bracketMatching(),
        language,
        syntaxHighlighting(grammarStyle),
        errorField,
        keymap.of([
          { key: 'Mod-Enter', run: () => { onRun(); return true; } },
          ...defaultKeymap,
          ...historyKeymap,
        ]),
        EditorView.contentAttributes.of({ 'aria-label': label }),
        EditorView.updateListener.of((u) => { if (u.docChanged && onChange) onChange(); }),
      ],
    }),
  });
  return {
    view,
    text: () => view.state.doc.toString(),
    setText(text) {
      view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text } });
    },
    markErrorLine(line) { view.dispatch({ effects: setErrorLine.of(line) }); },
    errorLine: () => view.state.field(errorField).line,
    focus: () => view.focus(),
  };
}
