// The page's editors (the program and its standard input): CodeMirror with
// line numbers, Ctrl-Enter (or Cmd-Enter) to run, and exact bytes: only a
// line feed ends a line, a carriage return stays in the text and shows as
// CR, and a byte that is not UTF-8 shows as \xNN (web/js/bytes.js). The
// program's editor adds the grammar's colours, bracket matching and a mark
// on the line of a compile error.
import { EditorState, StateEffect, StateField, RangeSet } from '@codemirror/state';
import {
  EditorView, keymap, lineNumbers, highlightActiveLine, highlightActiveLineGutter,
  Decoration, drawSelection, GutterMarker, gutter, highlightSpecialChars,
} from '@codemirror/view';
import { defaultKeymap, history, historyKeymap } from '@codemirror/commands';
import {
  StreamLanguage, bracketMatching, syntaxHighlighting, HighlightStyle,
} from '@codemirror/language';
import { Tag } from '@lezer/highlight';
import { textmateMode, tokenClasses } from './textmate.js';
import { textOfBytes, bytesOfText, rawByteOf } from './bytes.js';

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

// Carriage returns and bytes that are not UTF-8, drawn so that they are seen.
const exactBytes = highlightSpecialChars({
  addSpecialChars: /[\udc80-\udcff]/,
  render(code, description, placeholder) {
    const span = document.createElement('span');
    const raw = rawByteOf(code);
    if (raw >= 0) {
      const hex = raw.toString(16).toUpperCase();
      span.className = 'cm-specialChar cm-rawByte';
      span.textContent = `\\x${hex}`;
      span.title = `the byte ${raw} (0x${hex}), not part of UTF-8, kept as it is`;
    } else {
      span.className = code === 13 ? 'cm-specialChar cm-rawByte cm-carriageReturn' : 'cm-specialChar';
      span.textContent = code === 13 ? 'CR' : placeholder;
      span.title = code === 13 ? 'carriage return (byte 13), kept as it is' : description;
    }
    span.setAttribute('aria-label', span.title);
    return span;
  },
});

// options: label (the editable area's accessible name), onRun, onChange,
// program (true for the program's editor: colours, brackets, error marks).
export function createEditor(parent, { onRun, onChange, label, program = true }) {
  const programExtensions = program
    ? [errorGutter, bracketMatching(), language, syntaxHighlighting(grammarStyle), errorField]
    : [];
  const view = new EditorView({
    parent,
    state: EditorState.create({
      doc: '',
      extensions: [
        EditorState.lineSeparator.of('\n'),
        lineNumbers(),
        highlightActiveLineGutter(),
        highlightActiveLine(),
        drawSelection(),
        history(),
        exactBytes,
        ...programExtensions,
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
  const setText = (text) => {
    view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text } });
  };
  return {
    view,
    text: () => view.state.doc.toString(),
    setText,
    bytes: () => bytesOfText(view.state.doc.toString()),
    setBytes: (bytes) => setText(textOfBytes(bytes)),
    markErrorLine(line) { if (program) view.dispatch({ effects: setErrorLine.of(line) }); },
    errorLine: () => (program ? view.state.field(errorField).line : 0),
    focus: () => view.focus(),
  };
}
