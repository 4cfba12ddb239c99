// Serves the static site (build/web) on loopback, as any static host would.
// A file with a precompressed twin beside it (name.br, name.gz) is sent
// compressed to a browser that accepts it, with its own content type.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize, sep } from 'node:path';

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.mjs': 'text/javascript',
  '.css': 'text/css', '.wasm': 'application/wasm', '.png': 'image/png', '.svg': 'image/svg+xml',
  '.gif': 'image/gif', '.map': 'application/json', '.csv': 'text/csv', '.md': 'text/markdown; charset=utf-8',
};

// The encodings a request accepts, in our order of preference.
function acceptedEncodings(header = '') {
  const accepted = new Set();
  for (const part of header.split(',')) {
    const [name, ...params] = part.trim().toLowerCase().split(';');
    const q = params.map((p) => /^\s*q=([0-9.]+)/.exec(p)).find(Boolean);
    if (name && !(q && Number(q[1]) === 0)) accepted.add(name);
  }
  return [['br', '.br'], ['gzip', '.gz']].filter(([name]) => accepted.has(name) || accepted.has('*'));
}

export function serve(dir, port = 8000, host = '127.0.0.1') {
  const root = normalize(dir);
  const server = createServer(async (req, res) => {
    let path;
    try {
      path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    } catch {
      res.writeHead(400).end();
      return;
    }
    const file = normalize(join(root, path.endsWith('/') ? `${path}index.html` : path));
    if (file !== root && !file.startsWith(root + sep)) { res.writeHead(403).end(); return; }
    const headers = { 'content-type': TYPES[extname(file)] || 'application/octet-stream', 'cache-control': 'no-cache', vary: 'Accept-Encoding' };
    for (const [encoding, suffix] of acceptedEncodings(req.headers['accept-encoding'])) {
      try {
        const body = await readFile(file + suffix);
        res.writeHead(200, { ...headers, 'content-encoding': encoding });
        res.end(req.method === 'HEAD' ? undefined : body);
        return;
      } catch { /* no such twin: try the next, then the file itself */ }
    }
    try {
      const body = await readFile(file);
      res.writeHead(200, headers);
      res.end(req.method === 'HEAD' ? undefined : body);
    } catch {
      res.writeHead(404, { 'content-type': 'text/plain' }).end('not found');
    }
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => resolve(server));
  });
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const dir = process.argv[2];
  const port = Number(process.argv[3] || 8000);
  const server = await serve(dir, port);
  const { port: p } = server.address();
  console.log(`The board is at http://127.0.0.1:${p}/ (Ctrl-C stops)`);
}
