// The page in a real browser: each program's glass, buttons held by mouse
// and key, the same session replayed on the native twin tool, the pace,
// bad input and a model that fails.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { nativeTwin, root, site, start } from './browser.mjs';

let env;
before(async () => { env = await start(); });
after(async () => { await env.close(); });

const work = mkdtempSync(join(tmpdir(), 'web-test-'));

// Runs the native twin tool; returns the trace text and the screen PNG.
function runNative(command, name) {
  const [exe, ...args] = command.split(' ');
  const trace = join(work, `${name}.csv`);
  const screen = join(work, `${name}.png`);
  execFileSync(join(root, exe.replace('build/host', process.env.HOST_BUILD_DIR || 'build/host')), [...args, '-q', '--trace', trace, '--screen', screen]);
  return { trace: readFileSync(trace, 'utf8'), png: readFileSync(screen) };
}

// Pixels of two PNGs compared in the browser (the encoders differ, the
// pictures must not): the count of differing pixels, or -1 for other sizes.
async function pngDifference(page, a, b) {
  return page.evaluate(async ([x, y]) => {
    const pixels = async (bytes) => {
      const bitmap = await createImageBitmap(new Blob([new Uint8Array(bytes)], { type: 'image/png' }));
      const c = new OffscreenCanvas(bitmap.width, bitmap.height);
      const ctx = c.getContext('2d');
      ctx.drawImage(bitmap, 0, 0);
      return ctx.getImageData(0, 0, bitmap.width, bitmap.height);
    };
    const [p, q] = [await pixels(x), await pixels(y)];
    if (p.width !== q.width || p.height !== q.height) return -1;
    let diff = 0;
    for (let i = 0; i < p.data.length; i += 4) {
      if (p.data[i] !== q.data[i] || p.data[i + 1] !== q.data[i + 1] || p.data[i + 2] !== q.data[i + 2]) ++diff;
    }
    return diff;
  }, [Array.from(a), Array.from(b)]);
}

const twin = (page, fn, arg) => page.evaluate(fn, arg);

describe('each program', () => {
  for (const [program, lines] of [
    ['motor_openloop', ['RefRPM', 'OutRPM', 'EncRPM', 'EncPos']],
    ['motor_pcontrol', ['RA', 'Y', 'E', 'U']],
    ['motor_gaintuning', ['RA', 'Y', 'E', 'kP']],
  ]) {
    test(`${program} loads, shows its panel, and its glass is the native twin's`, async () => {
      const { page, errors } = await env.page(`?program=${program}`);
      await twin(page, () => window.twin.runUntil(1.5));
      assert.equal(await twin(page, () => window.twin.time()), 1.5);
      const text = await twin(page, () => window.twin.glassText());
      assert.equal(text.title, 'MOTOR');
      assert.deepEqual(text.lines.map((l) => l.split(' ')[0]), lines, `value lines: ${JSON.stringify(text.lines)}`);
      const native = runNative(await twin(page, () => window.twin.replayCommand()), `${program}-boot`);
      const png = Buffer.from(await twin(page, async () => Array.from(await window.twin.glassPng())));
      assert.equal(await pngDifference(page, png, native.png), 0);
      assert.equal(await twin(page, () => window.twin.trace()), native.trace);
      assert.deepEqual(errors, []);
      await page.close();
    });
  }
});

describe('motor_pcontrol, button 5 held', () => {
  const holdWith = {
    async mouse(page) {
      const box = await page.locator('#button-5').boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      return () => page.mouse.up();
    },
    async key(page) {
      await page.locator('#glass').click();
      await page.keyboard.down('5');
      return () => page.keyboard.up('5');
    },
  };
  for (const way of Object.keys(holdWith)) {
    test(`by ${way}: "RA 100", and the native twin replays the session to the same trace and glass`, async () => {
      const { page, errors } = await env.page('?program=motor_pcontrol');
      await twin(page, () => window.twin.runUntil(1));
      const release = await holdWith[way](page);
      assert.match(await page.locator('#button-5').getAttribute('class'), /\bheld\b/);
      assert.equal(await page.locator('#button-5').getAttribute('aria-pressed'), 'true');
      await twin(page, () => window.twin.runUntil(2));
      await release();
      await twin(page, () => window.twin.runUntil(6));
      const text = await twin(page, () => window.twin.glassText());
      assert.equal(text.lines[0], 'RA 100');

      const command = await twin(page, () => window.twin.replayCommand());
      assert.match(command, /--press 5@1-2( |$)/);
      const native = runNative(command, `pcontrol-${way}`);
      const trace = await twin(page, () => window.twin.trace());
      assert.equal(trace, native.trace);
      const rows = trace.trim().split('\n').slice(1).map((l) => l.split(',').map(Number));
      const late = rows.filter((r) => r[0] > 4000).map((r) => r[2]);
      const mean = late.reduce((a, b) => a + b, 0) / late.length;
      assert.ok(mean > 85 && mean < 100, `steady output ${mean} rpm`);
      const png = Buffer.from(await twin(page, async () => Array.from(await window.twin.glassPng())));
      assert.equal(await pngDifference(page, png, native.png), 0);
      assert.deepEqual(errors, []);
      await page.close();
    });
  }
});

// The model is fetched once, by the worker the page starts first (no
// worker.js, no second .wasm); the chart and the lab panel follow the first
// picture, or come anyway when the glass never lights.
test('start-up: one worker, its files fetched once; the chart and lab panel come with or without a picture', async () => {
  for (const [program, query, lit] of [
    ['motor_gaintuning', '?program=motor_gaintuning', true],
    ['motor_pcontrol', '?program=motor_pcontrol&no-display=1', false],
  ]) {
    const page = await env.browser.newPage();
    const fetched = [];
    page.on('request', (r) => { if (r.url().startsWith(env.base)) fetched.push(new URL(r.url()).pathname); });
    await page.goto(`${env.base}${query}`);
    if (lit) await page.waitForFunction(() => window.twin && window.twin.firstPictureMs() !== null);
    await page.locator('#experiments button').first().waitFor();
    await page.locator('#plot .u-over').waitFor();
    if (!lit) assert.equal(await twin(page, () => window.twin.firstPictureMs()), null, 'the glass never lit');
    assert.deepEqual(fetched.filter((p) => /\.wasm$|^\/motor_\w+\.js$|^\/worker\.js$/.test(p)).sort(),
      [`/${program}.js`, `/${program}.wasm`], query);
    await page.close();
  }
});

test('the pace control sets virtual against wall time', async () => {
  const { page } = await env.page('?program=motor_pcontrol&pace=1');
  const measure = () => twin(page, async () => {
    const v0 = window.twin.time();
    const w0 = performance.now();
    await new Promise((r) => setTimeout(r, 1500));
    return (window.twin.time() - v0) / ((performance.now() - w0) / 1000);
  });
  const realTime = await measure();
  // Real time never runs ahead of the wall clock since the page opened (a
  // slice's worth of slack); over a short window it may catch up after a
  // stall, so the window's rate is only reported.
  const ahead = await twin(page, () => window.twin.time() - performance.now() / 1000);
  await twin(page, () => window.twin.setPace('max'));
  const fullSpeed = await measure();
  const frames = await twin(page, () => window.twin.frameRate());
  console.log(`pace: ${realTime.toFixed(3)}x at real time, ${fullSpeed.toFixed(0)}x as fast as it goes, ${frames} frames/s`);
  assert.ok(ahead <= 0.05, `real time ran ${ahead} s ahead of the wall clock`);
  assert.ok(fullSpeed > 3 * realTime, `full speed ${fullSpeed}x against ${realTime}x`);
  await page.close();
});

test('bad input in the address keeps the defaults and says so', async () => {
  const { page, errors } = await env.page('?program=motor_nothing&load=-3&pace=7');
  assert.equal(await twin(page, () => window.twin.program()), 'motor_openloop');
  const message = await page.locator('#message').textContent();
  assert.match(message, /Unknown program "motor_nothing"/);
  assert.match(message, /Load "-3"/);
  assert.match(message, /Pace "7"/);
  assert.equal(await page.locator('#load').inputValue(), '0');
  await page.locator('#load').fill('5000');
  await page.locator('#load').dispatchEvent('change');
  assert.match(await page.locator('#message').textContent(), /kept 0 N m/);
  assert.deepEqual(errors, []);
  await page.close();
});

test('a model that cannot run shows why instead of freezing the page', async () => {
  const page = await env.browser.newPage();
  await page.route('**/motor_gaintuning.wasm', (r) => r.fulfill({ status: 200, contentType: 'application/wasm', body: 'not wasm' }));
  await page.goto(`${env.base}?program=motor_gaintuning`);
  await page.locator('#message.fault').waitFor();
  assert.match(await page.locator('#message').textContent(), /The board stopped/);
  // The page still answers.
  await page.locator('#program').selectOption('motor_openloop');
  await page.evaluate(() => window.twin.ready());
  assert.equal(await page.evaluate(() => window.twin.program()), 'motor_openloop');
  await page.close();

  // A run the twin stops with a message (a load the page itself refuses,
  // given straight to the worker) reports that message.
  const probe = await env.browser.newPage();
  await probe.goto(env.base);
  const why = await probe.evaluate(() => new Promise((resolve) => {
    const w = new Worker('worker.js');
    w.onmessage = (e) => { if (e.data.type === 'stopped') resolve(e.data.why); };
    w.postMessage({ type: 'start', program: 'motor_pcontrol', pace: Infinity, paused: false, noDisplay: false, noCrystal: false, load: -1 });
  }));
  assert.match(why, /negative or NaN load torque/);
  await probe.close();

  // The site's archive unpacked and its page opened as a file: the
  // browser starts no worker from there, and the page says what to do.
  const file = await env.browser.newPage();
  await file.goto(pathToFileURL(join(site, 'index.html')).href);
  await file.locator('#message.fault').waitFor();
  assert.match(await file.locator('#message').textContent(), /opened as a file cannot start the model\. Serve the folder over http/);
  await file.close();
});

test('a plant file: refused naming the key, or used and replayed natively', async () => {
  const { page, errors } = await env.page('?program=motor_openloop');
  await twin(page, () => { window.twin.setPlant('coulomb_friction = "5 ohm"\n', 'bad.toml'); return window.twin.reset(); });
  await page.locator('#message.fault').waitFor();
  assert.match(await page.locator('#message').textContent(), /coulomb_friction/);

  await twin(page, () => { window.twin.setPlant(null); return window.twin.reset(); });
  await page.waitForFunction(() => window.twin.plant());
  const text = await twin(page, () => window.twin.plant());
  const heavier = text.replace(/^coulomb_friction = "([^ ]+) /m, (m, v) => `coulomb_friction = "${Number(v) * 2} `);
  assert.notEqual(heavier, text);
  const file = join(work, 'heavier.toml');
  writeFileSync(file, heavier);
  await twin(page, ([t, f]) => { window.twin.setPlant(t, f); return window.twin.reset(); }, [heavier, file]);
  await twin(page, () => window.twin.runUntil(0.5));
  await twin(page, () => window.twin.press(4));
  await twin(page, () => window.twin.runUntil(1.5));
  await twin(page, () => window.twin.release(4));
  await twin(page, () => window.twin.runUntil(3));
  const friction = (t) => Number(/^coulomb_friction = "([^ ]+) /m.exec(t)[1]);
  assert.equal(friction(await twin(page, () => window.twin.plant())), friction(heavier));
  const command = await twin(page, () => window.twin.replayCommand());
  assert.match(command, /--plant /);
  assert.equal(await twin(page, () => window.twin.trace()), runNative(command, 'plant').trace);
  assert.deepEqual(errors, []);
  await page.close();
});
