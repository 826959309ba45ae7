// Breakpoints without a Shift key: while the step view's "tap sets
// breakpoints" switch is on, a click or tap on a node of its pictures sets
// or clears the node's breakpoint (as Shift-click does) instead of
// collapsing or opening it. For phones and tablets, and for anyone who
// prefers it.

export function enableTapBreakpoints(box, toggle) {
  box.addEventListener('click', (ev) => {
    if (!toggle.checked || ev.shiftKey) return;
    const node = ev.target.closest && ev.target.closest('g.node');
    if (!node || !box.contains(node) || !node.dataset.keys) return;
    ev.stopPropagation();
    ev.preventDefault();
    node.dispatchEvent(new MouseEvent('click', { shiftKey: true, bubbles: true, cancelable: true }));
  }, { capture: true });
}
