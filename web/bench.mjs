// Speed of the page against the native twin tool, program by program:
// virtual seconds per wall second at full pace in Chromium, the same
// session replayed natively in the same run, the frame rate while the model
// runs flat out, time to the first picture and each model's size.
//   node web/bench.mjs [WALL_SECONDS]
import { execFileSync } from 'node:child_process';
import { statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { nativeTwin, site, start } from './test/browser.mjs';

const wallSeconds = Number(process.argv[2] || 5);
// What is held during the run: the busiest case of each program.
const held = { motor_openloop: [4], motor_pcontrol: [1], motor_gaintuning: [] };

const env = await start();
const rows = [];
for (const program of ['motor_openloop', 'motor_pcontrol', 'motor_gaintuning']) {
  const t0 = Date.now();
  const { page } = await env.page(`?program=${program}&pace=max`);
  await page.waitForFunction(() => window.twin.firstPictureMs() !== null);
  const firstPicture = Date.now() - t0;
  // A running start for openloop's reference, then hold the buttons.
  for (const n of held[program]) await page.evaluate((b) => window.twin.press(b), n);
  const result = await page.evaluate(async (ms) => {
    const v0 = window.twin.time();
    const w0 = performance.now();
    await new Promise((r) => setTimeout(r, ms));
    return { virtual: window.twin.time() - v0, wall: (performance.now() - w0) / 1000, frames: window.twin.frameRate() };
  }, wallSeconds * 1000);
  await page.evaluate(() => window.twin.pause());
  const command = await page.evaluate(() => window.twin.replayCommand());
  const [, ...args] = command.split(' ');
  const n0 = process.hrtime.bigint();
  execFileSync(nativeTwin(program), [...args, '-q', '--trace', join(tmpdir(), 'web-bench.csv')], { stdio: 'ignore' });
  const nativeWall = Number(process.hrtime.bigint() - n0) / 1e9;
  const virtualTotal = await page.evaluate(() => window.twin.time());
  const web = result.virtual / result.wall;
  const native = virtualTotal / nativeWall;
  rows.push({
    program,
    wasm_kB: (statSync(join(site, `${program}.wasm`)).size / 1024).toFixed(0),
    first_picture_ms: firstPicture,
    web_x: web.toFixed(0),
    native_x: native.toFixed(0),
    web_over_native: (web / native).toFixed(2),
    frames_per_s: result.frames,
  });
  await page.close();
}
await env.close();
console.table(rows);
