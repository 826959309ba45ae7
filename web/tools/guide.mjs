// The language guide as a page of the site: docs/language.md rendered to
// language.html at build time (the guide is the project's own text), with
// an anchor on every heading, a list of the sections and a link back to
// the playground. The Markdown file is shipped beside it as it is.
import { readFileSync, writeFileSync, copyFileSync } from 'node:fs';
import { join } from 'node:path';
import { Marked } from 'marked';

// An anchor from a heading's text: lower case, letters and digits joined by '-'.
export function anchorOf(text, used) {
  const base = text.toLowerCase().replace(/<[^>]*>/g, '').replace(/&[a-z]+;/g, '')
    .replace(/[^a-z0-9]+/g, '-').replace(/^-|-$/g, '') || 'section';
  let id = base;
  for (let n = 2; used.has(id); n++) id = `${base}-${n}`;
  used.add(id);
  return id;
}

const escapeHtml = (text) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

export function renderGuide(markdown) {
  const used = new Set();
  const sections = [];
  let title = 'The language';
  const marked = new Marked();
  marked.use({
    renderer: {
      heading(token) {
        const inner = this.parser.parseInline(token.tokens);
        if (token.depth === 1) {
          title = token.text;
          return `<h1>${inner}</h1>\n`;
        }
        const id = anchorOf(inner, used);
        if (token.depth === 2) sections.push({ id, inner });
        return `<h${token.depth} id="${id}"><a class="anchor" href="#${id}">${inner}</a></h${token.depth}>\n`;
      },
    },
  });
  const body = marked.parse(markdown);
  const contents = sections.map((s) => `<li><a href="#${s.id}">${s.inner}</a></li>`).join('\n');
  return `<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>${escapeHtml(title)} · varlok playground</title>
<link rel="stylesheet" href="style.css">
<link rel="icon" href="data:,">
</head>
<body class="guide-page">
<header>
  <h1>varlok playground</h1>
  <a class="guide" href="./">← Back to the playground</a>
</header>
<main class="guide-text">
<nav aria-label="Sections"><h2>Sections</h2><ol>
${contents}
</ol><p class="note">The same text as <a href="language.md">language.md</a>.</p></nav>
<article>
${body}</article>
</main>
</body>
</html>
`;
}

export function writeGuide(markdownPath, siteDir) {
  writeFileSync(join(siteDir, 'language.html'), renderGuide(readFileSync(markdownPath, 'utf8')));
  copyFileSync(markdownPath, join(siteDir, 'language.md'));
}
