// Speed and weight of the page against the native twin tool, program by
// program: virtual seconds per wall second at full pace in Chromium, the
// same session replayed natively in the same run, the frame rate while the
// model runs flat out, time from opening the page to the first picture, and
// each model's size as stored and as sent (gzip, brotli). With --before DIR
// (a site built from earlier sources) both sites are measured in the same
// run, side by side.
//   node web/bench.mjs [WALL_SECONDS] [--before DIR]
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { brotliCompressSync, gzipSync } from 'node:zlib';
import { nativeTwin, site, start } from './test/browser.mjs';

const args = process.argv.slice(2);
const beforeAt = args.indexOf('--before');
const sites = [['now', site]];
if (beforeAt >= 0) sites.unshift(['before', args.splice(beforeAt, 2)[1]]);
const wallSeconds = Number(args[0] || 5);
// What is held during the run: the busiest case of each program.
const held = { motor_openloop: [4], motor_pcontrol: [1], motor_gaintuning: [] };

const kB = (n) => (n / 1024).toFixed(0);
function sizes(dir, name) {
  const file = join(dir, name);
  if (!existsSync(file)) return { kB: '–', gzip_kB: '–', brotli_kB: '–' };
  const bytes = readFileSync(file);
  return { kB: kB(bytes.length), gzip_kB: kB(gzipSync(bytes, { level: 9 }).length), brotli_kB: kB(brotliCompressSync(bytes).length) };
}

const rows = [];
for (const [label, dir] of sites) {
  const env = await start(dir);
  for (const program of ['motor_openloop', 'motor_pcontrol', 'motor_gaintuning']) {
    const t0 = Date.now();
    const { page } = await env.page(`?program=${program}&pace=max`);
    await page.waitForFunction(() => window.twin.firstPictureMs() !== null);
    const firstPicture = Date.now() - t0;
    for (const n of held[program]) await page.evaluate((b) => window.twin.press(b), n);
    const result = await page.evaluate(async (ms) => {
      const v0 = window.twin.time();
      const w0 = performance.now();
      await new Promise((r) => setTimeout(r, ms));
      return { virtual: window.twin.time() - v0, wall: (performance.now() - w0) / 1000, frames: window.twin.frameRate() };
    }, wallSeconds * 1000);
    await page.evaluate(() => window.twin.pause());
    const command = await page.evaluate(() => window.twin.replayCommand());
    const [, ...replay] = command.split(' ');
    const n0 = process.hrtime.bigint();
    execFileSync(nativeTwin(program), [...replay, '-q', '--trace', join(tmpdir(), 'web-bench.csv')], { stdio: 'ignore' });
    const nativeWall = Number(process.hrtime.bigint() - n0) / 1e9;
    const virtualTotal = await page.evaluate(() => window.twin.time());
    const web = result.virtual / result.wall;
    const native = virtualTotal / nativeWall;
    const s = sizes(dir, `${program}.wasm`);
    rows.push({
      site: label,
      program,
      wasm_kB: s.kB,
      gzip_kB: s.gzip_kB,
      brotli_kB: s.brotli_kB,
      first_picture_ms: firstPicture,
      web_x: web.toFixed(0),
      native_x: native.toFixed(0),
      web_over_native: (web / native).toFixed(2),
      frames_per_s: result.frames,
    });
    await page.close();
  }
  await env.close();
}
console.table(rows);
// The lab modules, loaded only when an experiment or a plant file asks.
console.table(['lab_zn', 'lab_fit'].map((name) => ({ module: name, ...sizes(site, `${name}.wasm`) })));
