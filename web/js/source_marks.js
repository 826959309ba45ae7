// Marks of the source map in the editor: the span of the tree node pointed
// at or selected, the line where a run's fatal error happened (with a mark
// in the gutter), and a report of the cursor's position, so that the trees
// can show what was made from that spot. Installed into an existing
// CodeMirror view, next to whatever else the editor holds.
import { StateEffect, StateField, RangeSet } from '@codemirror/state';
import { EditorView, Decoration, GutterMarker, gutter } from '@codemirror/view';

const setSpan = StateEffect.define();
const setRunError = StateEffect.define();
const spanMark = Decoration.mark({ class: 'cm-source-span' });
const runErrorLine = Decoration.line({ class: 'cm-run-error-line' });

class RunErrorMarker extends GutterMarker {
  toDOM() {
    const span = document.createElement('span');
    span.textContent = '✕';
    span.title = 'the run stopped with an error on this line';
    return span;
  }
}

// Both marks end with any change of the text: the map is of the text compiled.
const marks = StateField.define({
  create: () => ({ span: null, line: 0 }),
  update(value, tr) {
    let { span, line } = value;
    if (tr.docChanged) {
      span = null;
      line = 0;
    }
    for (const e of tr.effects) {
      if (e.is(setSpan)) span = e.value;
      if (e.is(setRunError)) line = e.value;
    }
    if (line > tr.state.doc.lines) line = 0;
    return span === value.span && line === value.line ? value : { span, line };
  },
});

function decorations(state) {
  const { span, line } = state.field(marks);
  const ranges = [];
  if (line) ranges.push(runErrorLine.range(state.doc.line(line).from));
  if (span && span.to > span.from && span.to <= state.doc.length) ranges.push(spanMark.range(span.from, span.to));
  return Decoration.set(ranges, true);
}

const runErrorGutter = gutter({
  class: 'cm-run-error-gutter',
  markers: (view) => {
    const { line } = view.state.field(marks);
    if (!line) return RangeSet.empty;
    return RangeSet.of([new RunErrorMarker().range(view.state.doc.line(line).from)]);
  },
});

// Brings position `pos` into view by moving the editor's own scroller only:
// the page stays where the user scrolled it, so that a tree node pointed at
// below the editor stays under the pointer.
export function scrollEditorTo(view, pos) {
  if (pos > view.state.doc.length) return;
  view.requestMeasure({
    read: () => view.lineBlockAt(pos),
    write: (line) => {
      const scroller = view.scrollDOM;
      const top = line.top + view.documentPadding.top;
      if (top < scroller.scrollTop || top + line.height > scroller.scrollTop + scroller.clientHeight) {
        scroller.scrollTop = Math.max(0, top - scroller.clientHeight / 2);
      }
    },
  });
}

// Adds the marks to `view`. onCursor(position) is called when the cursor
// moves (not when the text changes), onEdit() when the text changes;
// positions are the editor's own.
export function installSourceMarks(view, { onCursor, onEdit } = {}) {
  view.dispatch({
    effects: StateEffect.appendConfig.of([
      marks,
      EditorView.decorations.compute([marks], decorations),
      runErrorGutter,
      EditorView.updateListener.of((u) => {
        if (u.docChanged && onEdit) onEdit();
        else if (onCursor && u.selectionSet) onCursor(u.state.selection.main.head);
      }),
    ]),
  });
  return {
    // Highlights positions [from, to) and scrolls them into the editor's
    // view; null clears.
    showSpan(range) {
      view.dispatch({ effects: [setSpan.of(range)] });
      if (range) scrollEditorTo(view, range.from);
    },
    span: () => view.state.field(marks).span,
    markRunError(line) {
      const effects = [setRunError.of(line)];
      if (line > 0 && line <= view.state.doc.lines) {
        effects.push(EditorView.scrollIntoView(view.state.doc.line(line).from, { y: 'nearest' }));
      }
      view.dispatch({ effects });
    },
    runErrorLine: () => view.state.field(marks).line,
  };
}
