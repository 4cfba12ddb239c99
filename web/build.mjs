// Puts the static site together in build/web: the page bundled with its
// npm libraries (esbuild), the worker, styles. The models (<program>.js and
// .wasm) are built there by CMake (preset "web").
import { build, transform } from 'esbuild';
import { copyFileSync, cpSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { marked } from 'marked';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { DEFAULTS, PROGRAMS } from './src/session.js';

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, '..');
const out = process.argv[2] || join(root, 'build', 'web');
mkdirSync(out, { recursive: true });

// Compressed copies from an earlier `make site` would outlive the files
// they were made from: drop them (web/site.mjs writes them anew).
const dropCompressed = (d) => {
  for (const name of readdirSync(d)) {
    const path = join(d, name);
    if (statSync(path).isDirectory()) dropCompressed(path);
    else if (/\.(br|gz)$/.test(name)) rmSync(path);
  }
};
dropCompressed(out);

const options = readFileSync(join(root, 'twin', 'options.h'), 'utf8');
const maxLoad = /kMaxLoad_Nm\s*=\s*([0-9.eE+]+)/.exec(options);
if (!maxLoad) throw new Error('twin/options.h: kMaxLoad_Nm not found');

// The lab guide, as pages of the site, so the page can link the sheet of
// the program it shows. Each page leads back to the board (with the
// sheet's program), to the guide's index and to the sheets before and after.
const docs = join(root, 'docs');
// Headings get the ids a repository's markdown view gives them, so the
// guide's links to a section (lab-tools.md#plant-files) land on it.
const slug = (text) => text.toLowerCase().replace(/<[^>]*>/g, '').replace(/&[a-z#0-9]+;/g, '')
  .replace(/[^\p{L}\p{N}\s_-]/gu, '').trim().replace(/\s/g, '-');
marked.use({
  renderer: {
    heading({ tokens, depth }) {
      const inner = this.parser.parseInline(tokens);
      return `<h${depth} id="${slug(inner)}">${inner}</h${depth}>\n`;
    },
  },
});
const docPages = [];
if (existsSync(docs)) {
  const target = join(out, 'docs');
  mkdirSync(target, { recursive: true });
  const programOf = Object.fromEntries(Object.entries(PROGRAMS).map(([name, p]) => [p.sheet.replace(/^docs\//, ''), name]));
  const names = readdirSync(docs).filter((f) => f.endsWith('.md')).sort((a, b) => (a === 'README.md' ? -1 : b === 'README.md' ? 1 : a.localeCompare(b)));
  const pages = names.map((name) => {
    const markdown = readFileSync(join(docs, name), 'utf8');
    return {
      name,
      markdown,
      title: (/^#\s+(.*)$/m.exec(markdown) || [null, name])[1],
      page: name === 'README.md' ? 'index.html' : name.replace(/\.md$/, '.html'),
    };
  });
  // The guide's index, then the lab sheets in order; the reference pages
  // stand beside them.
  const course = pages.map((p) => p.page).filter((p) => p === 'index.html' || /^lab\d/.test(p));
  const titleOf = Object.fromEntries(pages.map((p) => [p.page, p.title]));
  const escape = (t) => t.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
  pages.forEach(({ markdown, title, page }) => {
    const body = marked.parse(markdown).replace(/href="([^"#:]+)\.md(#[^"]*)?"/g, (m, file, hash) => `href="${file === 'README' ? 'index' : file}.html${hash || ''}"`);
    const program = programOf[page];
    const links = [`<a href="../index.html${program ? `?program=${program}` : ''}">← The board${program ? ` (${program})` : ''}</a>`];
    if (page !== 'index.html') links.push('<a href="index.html">Lab guide</a>');
    const k = course.indexOf(page);
    if (k > 0) links.push(`<a href="${course[k - 1]}" rel="prev">Previous: ${escape(titleOf[course[k - 1]])}</a>`);
    if (k >= 0 && k + 1 < course.length) links.push(`<a class="next" href="${course[k + 1]}" rel="next">Next: ${escape(titleOf[course[k + 1]])} →</a>`);
    const nav = `<nav class="doc-nav">${links.join('\n')}</nav>`;
    const html = `<!doctype html>\n<html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">\n<title>${escape(title)}</title><link rel="icon" href="data:,"><link rel="stylesheet" href="../style.css"><link rel="stylesheet" href="print.css" media="print"></head>\n<body class="doc">${nav}<main class="doc">${body}</main>${nav}</body></html>\n`;
    writeFileSync(join(target, page), html);
    docPages.push(`docs/${page}`);
  });
  if (existsSync(join(docs, 'figures'))) cpSync(join(docs, 'figures'), join(target, 'figures'), { recursive: true });
  // The sheets on paper: the guide's own print stylesheet.
  if (existsSync(join(docs, 'print.css'))) copyFileSync(join(docs, 'print.css'), join(target, 'print.css'));
}

// The page, and the lab panel in a bundle of its own so that the page and
// its first picture do not wait for it.
for (const [entry, bundle] of [['main.js', 'app.js'], ['lab.js', 'lab.js']]) {
  await build({
    entryPoints: [join(here, 'src', entry)],
    bundle: true,
    minify: true,
    sourcemap: true,
    format: 'iife',
    target: ['chrome100', 'firefox100', 'safari15'],
    define: { TWIN_MAX_LOAD_NM: String(Number(maxLoad[1])), TWIN_DOC_PAGES: JSON.stringify(docPages) },
    outfile: join(out, bundle),
    logLevel: 'warning',
  });
}
for (const f of ['style.css', 'worker.js', 'lab_worker.js']) copyFileSync(join(here, 'src', f), join(out, f));
// The chart library as it ships, as a script of its own: the page and the
// lab panel share it.
copyFileSync(join(here, 'node_modules', 'uplot', 'dist', 'uPlot.iife.min.js'), join(out, 'uplot.js'));
// The page's first script starts the model before the bundle has loaded:
// it gets the program names here. The page's styles go into the page
// itself, so that nothing holds up its first picture (the guide's pages
// link style.css).
const styles = { 'uPlot.min.css': join(here, 'node_modules', 'uplot', 'dist', 'uPlot.min.css'), 'style.css': join(here, 'src', 'style.css') };
// The worker's source goes into the page too: the page starts the model's
// worker from it without waiting for worker.js.
const workerSource = (await transform(readFileSync(join(here, 'src', 'worker.js'), 'utf8'), { minify: true, target: 'chrome100' })).code;
if (/<\/script/i.test(workerSource)) throw new Error('worker.js: cannot go into a script element');
const page = readFileSync(join(here, 'src', 'index.html'), 'utf8')
  .replace('TWIN_PROGRAMS', JSON.stringify(Object.keys(PROGRAMS)))
  .replace('TWIN_DEFAULT_PROGRAM', JSON.stringify(DEFAULTS.program))
  .replace('<script id="worker-source" type="text/plain" data-src="worker.js"></script>',
    () => `<script id="worker-source" type="text/plain">${workerSource}</script>`)
  .replace(/<link rel="stylesheet" href="([^"]+)">/g, (link, name) => {
    if (!styles[name]) throw new Error(`index.html: no style sheet ${name}`);
    return `<style>\n${readFileSync(styles[name], 'utf8').trim()}\n</style>`;
  });
writeFileSync(join(out, 'index.html'), page);

console.log(`site: ${out}`);
