// Puts the static site together in build/web: the page bundled with its
// npm libraries (esbuild), the worker, styles. The models (<program>.js and
// .wasm) are built there by CMake (preset "web").
import { build } from 'esbuild';
import { copyFileSync, cpSync, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { marked } from 'marked';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, '..');
const out = process.argv[2] || join(root, 'build', 'web');
mkdirSync(out, { recursive: true });

const options = readFileSync(join(root, 'twin', 'options.h'), 'utf8');
const maxLoad = /kMaxLoad_Nm\s*=\s*([0-9.eE+]+)/.exec(options);
if (!maxLoad) throw new Error('twin/options.h: kMaxLoad_Nm not found');

// The lab guide, as pages of the site, so the page can link the sheet of
// the program it shows.
const docs = join(root, 'docs');
const docPages = [];
if (existsSync(docs)) {
  const target = join(out, 'docs');
  mkdirSync(target, { recursive: true });
  for (const name of readdirSync(docs).filter((f) => f.endsWith('.md'))) {
    const markdown = readFileSync(join(docs, name), 'utf8');
    const title = (/^#\s+(.*)$/m.exec(markdown) || [null, name])[1];
    const body = marked.parse(markdown).replace(/href="([^"#:]+)\.md(#[^"]*)?"/g, (m, file, hash) => `href="${file === 'README' ? 'index' : file}.html${hash || ''}"`);
    const html = `<!doctype html>\n<html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">\n<title>${title}</title><link rel="icon" href="data:,"><link rel="stylesheet" href="../style.css"></head>\n<body class="doc"><main class="doc">${body}</main></body></html>\n`;
    const page = name === 'README.md' ? 'index.html' : name.replace(/\.md$/, '.html');
    writeFileSync(join(target, page), html);
    docPages.push(`docs/${page}`);
  }
  if (existsSync(join(docs, 'figures'))) cpSync(join(docs, 'figures'), join(target, 'figures'), { recursive: true });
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
for (const f of ['index.html', 'style.css', 'worker.js', 'lab_worker.js']) copyFileSync(join(here, 'src', f), join(out, f));
copyFileSync(join(here, 'node_modules', 'uplot', 'dist', 'uPlot.min.css'), join(out, 'uPlot.min.css'));

console.log(`site: ${out}`);
