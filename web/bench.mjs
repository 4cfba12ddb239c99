// Speed and weight of the page against the native twin tool, program by
// program: virtual seconds per wall second at full pace in Chromium, the
// same session replayed natively in the same run, the same session run on
// the bare model in node (no page, no worker: what the WebAssembly itself
// costs), the
// frame rate while the model runs flat out, time from opening the page to
// the first picture and its steps, and each model's size as stored and as
// sent (gzip, brotli). The native and bare runs are also given in CPU
// seconds, steadier than wall time on a shared machine. With --before DIR
// (a site built from earlier sources) both sites are measured in the same
// run, side by side.
//   node web/bench.mjs [WALL_SECONDS] [--before DIR]
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { brotliCompressSync, gzipSync } from 'node:zlib';
import { nativeTwin, site, start } from './test/browser.mjs';

const require = createRequire(import.meta.url);

// The presses of a replay command (`--press B@START[-END]`, seconds) as
// [button, start ns, end ns].
function pressesOf(args) {
  const presses = [];
  for (let i = 0; i < args.length; ++i) {
    const m = args[i] === '--press' && /^(\d)@([0-9.]+)(?:-([0-9.]+))?$/.exec(args[i + 1]);
    if (m) presses.push([Number(m[1]), Math.round(Number(m[2]) * 1e9), m[3] ? Math.round(Number(m[3]) * 1e9) : Infinity]);
  }
  return presses;
}

// The model alone in this process, flat out to `seconds` of virtual time,
// with the session's presses at their times (slices end there): wall and
// CPU s.
async function bareModel(dir, program, seconds, presses) {
  const create = require(join(dir, `${program}.js`));
  const limit = seconds * 1e9;
  const changes = presses.flatMap(([, from, until]) => [from, until]);
  let finished;
  const done = new Promise((resolve) => { finished = resolve; });
  let w0 = 0;
  let c0 = null;
  const model = await create({
    wasmBinary: readFileSync(join(dir, `${program}.wasm`)),
    twinSlice(now) {
      if (now < limit) return Promise.resolve(Math.min(limit, ...changes.filter((t) => t > now)));
      const cpu = process.cpuUsage(c0);
      finished({ wall: (performance.now() - w0) / 1000, cpu: (cpu.user + cpu.system) / 1e6 });
      return new Promise(() => {});  // the model stays suspended there
    },
    twinButtons: (t) => presses.reduce((held, [n, from, until]) => (from <= t && t < until ? held | (1 << (n - 1)) : held), 0),
    twinButtonRead() {},
    twinSliceLeft: () => 1e9,
    twinStopped() {},
    print() {},
    printErr() {},
  });
  w0 = performance.now();
  c0 = process.cpuUsage();
  model.ccall('web_run', null, ['number', 'number', 'number', 'number'], [0, 0, 0, 0], { async: true });
  return done;
}

// CPU seconds of a child process, from /usr/bin/time when it is there.
function runNative(exe, args) {
  const out = join(tmpdir(), 'web-bench-time.txt');
  const timed = existsSync('/usr/bin/time');
  const n0 = process.hrtime.bigint();
  if (timed) execFileSync('/usr/bin/time', ['-f', '%U %S', '-o', out, exe, ...args], { stdio: 'ignore' });
  else execFileSync(exe, args, { stdio: 'ignore' });
  const wall = Number(process.hrtime.bigint() - n0) / 1e9;
  const cpu = timed ? readFileSync(out, 'utf8').trim().split(/\s+/).slice(-2).map(Number).reduce((a, b) => a + b, 0) : NaN;
  return { wall, cpu };
}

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
const steps = [];
for (const [label, dir] of sites) {
  const env = await start(dir);
  for (const program of ['motor_openloop', 'motor_pcontrol', 'motor_gaintuning']) {
    const t0 = Date.now();
    const { page } = await env.page(`?program=${program}&pace=max`);
    await page.waitForFunction(() => window.twin.firstPictureMs() !== null);
    const firstPicture = Date.now() - t0;
    // The way to the first picture, ms from the start of the page's navigation.
    const marks = await page.evaluate(() => {
      const at = { html: performance.getEntriesByType('navigation')[0].responseEnd };
      for (const m of performance.getEntriesByType('mark')) if (m.name.startsWith('twin:')) at[m.name.slice(5)] = m.startTime;
      return at;
    });
    steps.push({ site: label, program, ...Object.fromEntries(Object.entries(marks).map(([k, v]) => [k, Math.round(v)])) });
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
    const nativeRun = runNative(nativeTwin(program), [...replay, '-q', '--trace', join(tmpdir(), 'web-bench.csv')]);
    const virtualTotal = await page.evaluate(() => window.twin.time());
    const bare = await bareModel(dir, program, virtualTotal, pressesOf(replay));
    const web = result.virtual / result.wall;
    const native = virtualTotal / nativeRun.wall;
    const s = sizes(dir, `${program}.wasm`);
    rows.push({
      site: label,
      program,
      wasm_kB: s.kB,
      gzip_kB: s.gzip_kB,
      brotli_kB: s.brotli_kB,
      first_picture_ms: firstPicture,
      // The page's own count, from its navigation start (no browser tab to open).
      in_page_first_picture_ms: marks['first-picture'] === undefined ? '–' : Math.round(marks['first-picture']),
      web_x: web.toFixed(0),
      native_x: native.toFixed(0),
      web_over_native: (web / native).toFixed(2),
      bare_x: (virtualTotal / bare.wall).toFixed(0),
      bare_over_native_cpu: (nativeRun.cpu / bare.cpu).toFixed(2),
      native_cpu_s: nativeRun.cpu.toFixed(2),
      bare_cpu_s: bare.cpu.toFixed(2),
      frames_per_s: result.frames,
    });
    await page.close();
  }
  await env.close();
}
console.table(rows);
console.table(steps);
// The lab modules, loaded only when an experiment or a plant file asks.
console.table(['lab_zn', 'lab_fit'].map((name) => ({ module: name, ...sizes(site, `${name}.wasm`) })));
