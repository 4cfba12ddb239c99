// The site server: precompressed copies go only to browsers that accept
// them, with the original's content type and Vary; nothing outside the site.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { request } from 'node:http';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { brotliCompressSync, gzipSync } from 'node:zlib';
import { serve } from '../serve.mjs';
import { site } from './browser.mjs';

const WASM = Buffer.from([0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00]);
let server;
let port;

before(async () => {
  const dir = mkdtempSync(join(tmpdir(), 'site-test-'));
  mkdirSync(join(dir, 'site'));
  writeFileSync(join(dir, 'site', 'm.wasm'), WASM);
  writeFileSync(join(dir, 'site', 'm.wasm.br'), brotliCompressSync(WASM));
  writeFileSync(join(dir, 'site', 'm.wasm.gz'), gzipSync(WASM));
  writeFileSync(join(dir, 'site', 'only.js'), 'x');
  writeFileSync(join(dir, 'secret.txt'), 'outside');
  server = await serve(join(dir, 'site'), 0);
  port = server.address().port;
});
after(() => server.close());

function get(path, acceptEncoding) {
  return new Promise((resolve, reject) => {
    const headers = acceptEncoding === undefined ? {} : { 'accept-encoding': acceptEncoding };
    request({ host: '127.0.0.1', port, path, headers }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
    }).on('error', reject).end();
  });
}

test('a .wasm goes out as brotli, gzip or plain, as the browser accepts', async () => {
  for (const [accept, encoding, body] of [
    ['gzip, deflate, br', 'br', brotliCompressSync(WASM)],
    ['gzip', 'gzip', gzipSync(WASM)],
    ['br;q=0, gzip', 'gzip', gzipSync(WASM)],
    ['identity', undefined, WASM],
    [undefined, undefined, WASM],
  ]) {
    const r = await get('/m.wasm', accept);
    assert.equal(r.status, 200, accept);
    assert.equal(r.headers['content-type'], 'application/wasm', accept);
    assert.equal(r.headers['content-encoding'], encoding, accept);
    assert.equal(r.headers.vary, 'Accept-Encoding', accept);
    assert.ok(r.body.equals(body), accept);
  }
});

test('a file without compressed copies, a missing one, and a way out of the site', async () => {
  const plain = await get('/only.js', 'br, gzip');
  assert.equal(plain.status, 200);
  assert.equal(plain.headers['content-encoding'], undefined);
  assert.equal(plain.body.toString(), 'x');
  assert.equal((await get('/none.wasm', 'br')).status, 404);
  assert.notEqual((await get('/../secret.txt')).body.toString(), 'outside');
  assert.notEqual((await get('/%2e%2e/secret.txt')).body.toString(), 'outside');
  assert.equal((await get('/%E0%A4%A', 'br')).status, 400);
});

// The lab guide as the site has it: every link from one of its pages to
// another, and to a section of it, lands on a page and on that section.
test('the guide\'s links land on a page and a section of the site', { skip: !existsSync(join(site, 'docs')) }, () => {
  const pages = readdirSync(join(site, 'docs')).filter((f) => f.endsWith('.html'));
  const ids = Object.fromEntries(pages.map((p) => [p, new Set([...readFileSync(join(site, 'docs', p), 'utf8').matchAll(/ id="([^"]+)"/g)].map((m) => m[1]))]));
  const broken = [];
  let sections = 0;
  for (const page of pages) {
    for (const [, href] of readFileSync(join(site, 'docs', page), 'utf8').matchAll(/href="([^"]+)"/g)) {
      if (/^[a-z]+:|^\.\.\//.test(href)) continue;
      const [file, hash] = href.split('#');
      const target = file || page;
      if (!existsSync(join(site, 'docs', target))) broken.push(`${page}: ${href}`);
      else if (hash !== undefined) {
        sections += 1;
        if (!ids[target]?.has(hash)) broken.push(`${page}: ${href} (no such section)`);
      }
    }
  }
  assert.deepEqual(broken, []);
  assert.ok(sections > 0, 'no link to a section looked at');
});
