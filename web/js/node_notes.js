// Notes written beside the nodes of a tree picture (a value an evaluation
// returned, the evaluations a node took), placed where they meet no node,
// no other note and no edge of the picture: to the right of the node, else
// below it, to its left or above it; a note that fits nowhere is written
// shorter (its whole text stays in its tooltip), and one that still does
// not fit is left out.

const SVG = 'http://www.w3.org/2000/svg';
const CHAR = 6.1;    // the width of one character of a note (10px monospace)
const HEIGHT = 11;   // a note's height
const PAD = 2;       // room kept between a note and what is next to it

// A count or value in at most five characters: 999, 12.3k, 4.6M, -7.0G.
export function compactNumber(n) {
  const a = Math.abs(n);
  if (a < 1000) return String(n);
  const [div, unit] = a < 1e6 ? [1e3, 'k'] : a < 1e9 ? [1e6, 'M'] : [1e9, 'G'];
  const v = n / div;
  return `${Math.abs(v) < 100 ? v.toFixed(1) : v.toFixed(0)}${unit}`;
}

function meets(a, b) {
  return a.x < b.x + b.w + PAD && b.x < a.x + a.w + PAD && a.y < b.y + b.h + PAD && b.y < a.y + a.h + PAD;
}

// The nodes' boxes of a picture, by row, kept until it is drawn again.
const rowsOf = new WeakMap();
function rowsOfPicture(svg) {
  let rows = rowsOf.get(svg);
  if (rows) return rows;
  rows = new Map();
  for (const rect of svg.querySelectorAll('g.node > rect')) {
    const box = { x: +rect.getAttribute('x'), y: +rect.getAttribute('y'), w: +rect.getAttribute('width'),
      h: +rect.getAttribute('height') };
    const row = Math.round(box.y);
    if (!rows.has(row)) rows.set(row, []);
    rows.get(row).push(box);
  }
  rowsOf.set(svg, rows);
  return rows;
}

// Writes `notes` ([{g, text, className}], g a node of svg) into the
// picture, after removing the notes it had.
export function placeNotes(svg, notes) {
  for (const t of svg.querySelectorAll('text.value')) t.remove();
  if (!notes.length) return;
  const rows = rowsOfPicture(svg);
  const width = +svg.getAttribute('width');
  const height = +svg.getAttribute('height');
  const placed = [];
  const free = (c) => {
    if (c.x < 0 || c.y < 0 || c.x + c.w > width || c.y + c.h > height) return false;
    for (const [row, boxes] of rows) {
      if (row > c.y + c.h + PAD || row + 40 < c.y) continue;
      for (const b of boxes) if (meets(c, b)) return false;
    }
    for (const p of placed) if (meets(c, p)) return false;
    return true;
  };
  for (const note of notes) {
    const rect = note.g.querySelector('rect');
    const x = +rect.getAttribute('x');
    const y = +rect.getAttribute('y');
    const w = +rect.getAttribute('width');
    const h = +rect.getAttribute('height');
    let spot = null;
    let text = note.text;
    for (const t of note.short && note.short !== note.text ? [note.text, note.short] : [note.text]) {
      const tw = t.length * CHAR;
      const spots = [
        { x: x + w + 3, y: y + (h - HEIGHT) / 2 },
        { x: x + w / 2 - tw / 2, y: y + h + 1 },
        { x: x - 3 - tw, y: y + (h - HEIGHT) / 2 },
        { x: x + w / 2 - tw / 2, y: y - HEIGHT - 1 },
      ];
      spot = spots.map((s) => ({ ...s, w: tw, h: HEIGHT })).find(free) || null;
      if (spot) {
        text = t;
        break;
      }
    }
    if (!spot) continue;
    placed.push(spot);
    const t = document.createElementNS(SVG, 'text');
    t.setAttribute('class', note.className);
    t.setAttribute('x', spot.x.toFixed(1));
    t.setAttribute('y', (spot.y + HEIGHT - 2).toFixed(1));
    t.textContent = text;
    if (text !== note.text) {
      const title = document.createElementNS(SVG, 'title');
      title.textContent = note.text;
      t.append(title);
    }
    note.g.append(t);
  }
}
