// Makes the static site ready to host: beside each model (.wasm) and each
// script, style and page it writes a brotli (.br) and a gzip (.gz) copy,
// which web/serve.mjs — or any host set up for precompressed files — sends
// to browsers that accept them. Usage: node web/site.mjs [SITE_DIR]
import { readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { brotliCompressSync, constants, gzipSync } from 'node:zlib';

const dir = process.argv[2] || join(dirname(fileURLToPath(import.meta.url)), '..', 'build', 'web');
const COMPRESSIBLE = /\.(wasm|js|css|html|svg|map|csv)$/;

function* files(d) {
  for (const name of readdirSync(d)) {
    const path = join(d, name);
    if (statSync(path).isDirectory()) yield* files(path);
    else yield path;
  }
}

let before = 0;
let brotli = 0;
for (const path of [...files(dir)].filter((p) => COMPRESSIBLE.test(p))) {
  const body = readFileSync(path);
  const br = brotliCompressSync(body, {
    params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: body.length },
  });
  writeFileSync(`${path}.br`, br);
  writeFileSync(`${path}.gz`, gzipSync(body, { level: 9 }));
  before += body.length;
  brotli += br.length;
  if (path.endsWith('.wasm')) console.log(`${path}: ${body.length} bytes, ${br.length} brotli`);
}
console.log(`site: ${dir}: ${before} bytes, ${brotli} as brotli`);
