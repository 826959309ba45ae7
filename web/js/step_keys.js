// The step-through view's keys, in one table: each row is a command with the
// key that gives it. The toolbar's buttons (in the table's order), their
// titles and shortcuts, the help under them and the key map are all made
// from it.
//
// A row: `name` (the command), `button` (its label in the toolbar, if it
// has a button there), `title`, `shortcut` (the key as aria-keyshortcuts
// names it), `keys` (the KeyboardEvent.key values that give it), and `help`
// ([place, keys as the help writes them, what they do]) for the rows that
// lead a group of the help's list of keys.
export const STEP_KEYS = [
  { name: 'start', button: 'Start', title: 'Start again from the first evaluation', shortcut: 'Home', keys: ['Home'],
    help: [7, 'Home', 'start again'] },
  { name: 'reverse', button: '◀◀ Back to breakpoint',
    title: 'Back to the previous breakpoint or write of a watched word, or to the start', shortcut: 'R', keys: ['r'],
    help: [4, 'R', 'back to breakpoint'] },
  { name: 'previousCall', button: '◀ Previous call/return', title: 'Back to the previous call, function entry or return',
    shortcut: 'P', keys: ['p'] },
  { name: 'back', button: '◀ Back', title: 'One evaluation back', shortcut: 'ArrowLeft', keys: ['ArrowLeft'] },
  { name: 'forward', button: 'Step ▶', title: 'One evaluation forward', shortcut: 'ArrowRight', keys: ['ArrowRight'],
    help: [1, '← →', 'step'] },
  { name: 'nextCall', button: 'Next call/return', title: 'On to the next call, function entry or return', shortcut: 'N',
    keys: ['n'], help: [2, 'N / P', 'next or previous call or return'] },
  { name: 'resume', button: 'Continue',
    title: 'On to the next breakpoint or write of a watched word, or to the end', shortcut: 'C', keys: ['c'],
    help: [3, 'C', 'continue'] },
  { name: 'toEnd', button: 'Run to end: heat map', title: 'Run to the end and count the evaluations of every node',
    shortcut: 'H', keys: ['h'], help: [6, 'H', 'heat map'] },
  // Not in the toolbar: the go-to box's button, and the breakpoints.
  { name: 'goTo', title: 'Go to the evaluation with this number', shortcut: 'G', keys: ['g'],
    help: [5, 'G', 'go to step'] },
  { name: 'lineBreakpoint', title: 'Set or clear a breakpoint on the line being evaluated', shortcut: 'L', keys: ['l'] },
  // Taken by the focused node itself (trees.js).
  { name: 'nodeBreakpoint', title: 'Set or clear a breakpoint on the focused node', shortcut: 'B', keys: [] },
];

const row = (name) => STEP_KEYS.find((r) => r.name === name);

// A row's title with its key, as buttons show it.
export const titleOf = (name) => `${row(name).title} (${row(name).shortcut})`;
export const shortcutOf = (name) => row(name).shortcut;

// The rows that have a button in the toolbar, in order.
export const toolbarRows = () => STEP_KEYS.filter((r) => r.button);

// The help under the toolbar.
export function helpText() {
  const keys = STEP_KEYS.filter((r) => r.help).sort((a, b) => a.help[0] - b.help[0])
    .map((r) => `${r.help[1]} ${r.help[2]}`).join(', ');
  return `Shift-click a node, or focus it and press ${shortcutOf('nodeBreakpoint')}, to set or clear a breakpoint. ` +
    `Click a line's cell in the editor's gutter, or press ${shortcutOf('lineBreakpoint')}, for a breakpoint on a line. ` +
    `Keys: ${keys}.`;
}

// KeyboardEvent.key -> the command it gives.
export const keyMap = new Map(STEP_KEYS.flatMap((r) => r.keys.map((k) => [k, r.name])));
