// The step-through view in the editor: the span of the node being
// evaluated, a gutter of line breakpoints (click a line's cell to set or
// clear one) and, after a run to the end, the evaluations of each line.
// Installed into the page's CodeMirror view beside what else it holds.
import { StateEffect, StateField, RangeSet } from '@codemirror/state';
import { EditorView, Decoration, GutterMarker, gutter } from '@codemirror/view';
import { scrollEditorTo } from './source_marks.js';
import { compactNumber } from './node_notes.js';

const setStep = StateEffect.define();
const setLines = StateEffect.define();
const stepMark = Decoration.mark({ class: 'cm-step-span' });
const stepLine = Decoration.line({ class: 'cm-step-line' });

class LineMarker extends GutterMarker {
  constructor(breakpoint, count, max, spacer = '') {
    super();
    this.spacer = spacer;
    this.breakpoint = breakpoint;
    this.count = count;
    this.max = max;
  }

  eq(other) {
    return other.breakpoint === this.breakpoint && other.count === this.count && other.max === this.max &&
      other.spacer === this.spacer;
  }

  toDOM() {
    const span = document.createElement('span');
    span.className = 'cm-step-marker';
    span.textContent = this.spacer;
    if (this.breakpoint) {
      span.classList.add('breakpoint');
      span.textContent = '●';
    }
    if (this.count > 0) {
      const t = Math.log(this.count + 1) / Math.log(this.max + 1);
      span.style.background = `hsl(${48 - 48 * t}, 95%, ${88 - 30 * t}%)`;
      span.title = `${this.count} evaluations begin on this line`;
      span.dataset.count = String(this.count);
      if (!this.breakpoint) span.textContent = compactNumber(this.count);
    }
    return span;
  }
}

const field = StateField.define({
  create: () => ({ step: null, breakpoints: new Set(), counts: new Map() }),
  update(value, tr) {
    let next = value;
    if (tr.docChanged) next = { step: null, breakpoints: new Set(), counts: new Map() };
    for (const e of tr.effects) {
      if (e.is(setStep)) next = { ...next, step: e.value };
      if (e.is(setLines)) next = { ...next, ...e.value };
    }
    return next;
  },
});

function decorations(state) {
  const { step } = state.field(field);
  if (!step || step.to > state.doc.length || step.from > step.to) return Decoration.none;
  const ranges = [stepLine.range(state.doc.lineAt(step.from).from)];
  if (step.to > step.from) ranges.push(stepMark.range(step.from, step.to));
  return Decoration.set(ranges, true);
}

// onLine(line) is called when a line's cell of the gutter is clicked.
export function installStepSource(view, { onLine } = {}) {
  const lineGutter = gutter({
    class: 'cm-step-gutter',
    markers: (v) => {
      const { breakpoints, counts } = v.state.field(field);
      const lines = new Set([...breakpoints, ...counts.keys()]);
      const max = Math.max(1, ...counts.values());
      const marks = [...lines].filter((l) => l >= 1 && l <= v.state.doc.lines).sort((a, b) => a - b)
        .map((l) => new LineMarker(breakpoints.has(l), counts.get(l) || 0, max).range(v.state.doc.line(l).from));
      return RangeSet.of(marks);
    },
    // As wide as the widest count (five characters).
    initialSpacer: () => new LineMarker(false, 0, 1, '99.9k'),
    domEventHandlers: {
      mousedown(v, block) {
        if (onLine) onLine(v.state.doc.lineAt(block.from).number);
        return true;
      },
    },
  });
  view.dispatch({
    effects: StateEffect.appendConfig.of([field, EditorView.decorations.compute([field], decorations), lineGutter]),
  });
  return {
    // Marks positions [from, to) as the node being evaluated and keeps them
    // in view; null clears.
    // Only the editor's own scroller moves: the page stays where the user
    // scrolled it (on a narrow screen the frames are below the editor).
    showStep(range) {
      view.dispatch({ effects: [setStep.of(range)] });
      if (range) scrollEditorTo(view, range.from);
    },
    step: () => view.state.field(field).step,
    // The lines with breakpoints (a Set) and the evaluations per line (a Map).
    showLines(breakpoints, counts) {
      view.dispatch({ effects: setLines.of({ breakpoints: new Set(breakpoints), counts: new Map(counts) }) });
    },
  };
}
