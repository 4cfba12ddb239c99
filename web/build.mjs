// Puts the static site together in build/web: the page bundled with its
// npm libraries (esbuild), the worker, styles. The models (<program>.js and
// .wasm) are built there by CMake (preset "web").
import { build } from 'esbuild';
import { copyFileSync, mkdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, '..');
const out = process.argv[2] || join(root, 'build', 'web');
mkdirSync(out, { recursive: true });

const options = readFileSync(join(root, 'twin', 'options.h'), 'utf8');
const maxLoad = /kMaxLoad_Nm\s*=\s*([0-9.eE+]+)/.exec(options);
if (!maxLoad) throw new Error('twin/options.h: kMaxLoad_Nm not found');

await build({
  entryPoints: [join(here, 'src', 'main.js')],
  bundle: true,
  minify: true,
  sourcemap: true,
  format: 'iife',
  target: ['chrome100', 'firefox100', 'safari15'],
  define: { TWIN_MAX_LOAD_NM: String(Number(maxLoad[1])) },
  outfile: join(out, 'app.js'),
  logLevel: 'warning',
});
for (const f of ['index.html', 'style.css', 'worker.js']) copyFileSync(join(here, 'src', f), join(out, f));
copyFileSync(join(here, 'node_modules', 'uplot', 'dist', 'uPlot.min.css'), join(out, 'uPlot.min.css'));
console.log(`site: ${out}`);
