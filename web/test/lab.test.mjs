// The lab tools in the page against the native tools on the same input:
// the JSON of ziegler_nichols, the CSV of gain_sweep static, the plant file
// of plant_fit, from the same C++ compiled to WebAssembly.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { nativeTwin, start } from './browser.mjs';

const work = mkdtempSync(join(tmpdir(), 'web-lab-test-'));
const native = (tool, args) => execFileSync(nativeTwin(tool), args, { encoding: 'utf8' });

let env;
let page;
let errors;
// A board whose motor has twice the default friction.
let heavier;
const heavierPath = join(work, 'heavier.toml');

before(async () => {
  env = await start();
  ({ page, errors } = await env.page('?program=motor_gaintuning'));
  heavier = native('motor_openloop', ['--print-plant'])
    .replace(/^coulomb_friction = "([^ ]+) /m, (m, v) => `coulomb_friction = "${Number(v) * 2} `);
  writeFileSync(heavierPath, heavier);
});
after(async () => {
  assert.deepEqual(errors, []);
  await env.close();
});

test('zieglerNichols: the object of ziegler_nichols --json, every trial reported as it is run', async () => {
  for (const [args, options] of [
    [['--from', '3.4', '--to', '3.9'], { from: 3.4, to: 3.9 }],
    // A bracket that must be widened, with no display and another plant.
    [['--from', '3', '--to', '3.5', '--no-display', '--plant', heavierPath], { from: 3, to: 3.5, noDisplay: true, plant: heavier }],
    // A load from the start and a change part-way through each run.
    [['--from', '3.4', '--to', '3.9', '--load', '0.01', '--load', '0.03@6'], { from: 3.4, to: 3.9, load: ['0.01', '0.03@6'] }],
  ]) {
    const expected = JSON.parse(native('ziegler_nichols', ['--json', '-q', ...args]));
    const { result, trials } = await page.evaluate(async (o) => {
      const seen = [];
      const r = await window.twin.zieglerNichols({ ...o, onTrial: (v) => seen.push(v) });
      return { result: r, trials: seen };
    }, options);
    assert.deepEqual(result, expected, args.join(' '));
    assert.deepEqual(trials, expected.trials);
  }
});

test('zieglerNichols refuses what the tool refuses', async () => {
  for (const [options, why] of [
    [{ from: 4, to: 3 }, /from must be below to/],
    [{ seconds: 2 }, /seconds 2/],
    [{ plant: 'resistance = "5 V"\n' }, /plant file: resistance/],
    [{ load: '-1' }, /between 0 and 1000/],
    [{ load: ['0.01@5', '0.02@4'] }, /times must rise/],
    [{ load: '0.02@30' }, /after the run has ended/],
    [{ load: 'heavy' }, /not a torque/],
  ]) {
    const message = await page.evaluate((o) => window.twin.zieglerNichols(o).then(() => 'resolved', (e) => e.message), options);
    assert.match(message, why);
  }
});

test('staticCurve: the figures of gain_sweep static --csv; the button draws them into the fit form', async () => {
  const curve = await page.evaluate((plant) => window.twin.staticCurve({ plant }), heavier);
  assert.equal(curve.csv, native('gain_sweep', ['static', '--csv', '--plant', heavierPath]));
  assert.equal(curve.points.length, curve.csv.trim().split('\n').length - 1);

  // The button runs it on the plant in force: the default one here.
  await page.locator('#static-run').click();
  await page.waitForFunction(() => document.getElementById('fit-curve').value !== '');
  assert.equal(await page.locator('#fit-curve').inputValue(), native('gain_sweep', ['static', '--csv']));
});

test('fitPlant: the plant file plant_fit writes; the form loads it for the next reset', async () => {
  // What an instructor records on the heavier board: its static curve, and
  // a 0 -> 20 rpm open-loop step from motor_openloop's trace.
  const curvePath = join(work, 'curve.csv');
  writeFileSync(curvePath, native('gain_sweep', ['static', '--csv', '--plant', heavierPath]));
  const tracePath = join(work, 'trace.csv');
  native('motor_openloop', ['--plant', heavierPath, '--press', '4@0.5-0.8', '--time', '4', '-q', '--trace', tracePath]);
  const rows = readFileSync(tracePath, 'utf8').trim().split('\n').slice(1).map((l) => l.split(',').map(Number));
  const t0 = rows.find((r) => r[1] !== 0)[0];
  const stepPath = join(work, 'step.csv');
  writeFileSync(stepPath, `time_s,output_rpm\n${rows.filter((r) => r[0] >= t0).map((r) => `${(r[0] - t0) / 1000},${r[2]}`).join('\n')}\n`);
  const curveCsv = readFileSync(curvePath, 'utf8');
  const stepCsv = readFileSync(stepPath, 'utf8');

  // The curve alone fits to the same bits. The step response runs the motor
  // through expm1 and log1p, which the C libraries round differently in
  // the last place (glibc picks FMA variants by processor), so there the
  // figures agree to a few parts in a billion: same file, numbers close.
  const numbers = /-?\d+(\.\d+)?(e[-+]?\d+)?/g;
  for (const [args, stepText, options, bitEqual] of [
    [[], '', { curveName: curvePath }, true],
    [['--step', stepPath, '--step-reference', '20'], stepCsv, { curveName: curvePath, stepName: stepPath, stepReference: 20 }, false],
  ]) {
    const out = join(work, 'fitted.toml');
    native('plant_fit', ['--curve', curvePath, ...args, '--no-predict', '--out', out]);
    const expected = readFileSync(out, 'utf8');
    const fitted = await page.evaluate(([c, s, o]) => window.twin.fitPlant(c, s, o), [curveCsv, stepText, options]);
    if (bitEqual) {
      assert.equal(fitted, expected, args.join(' '));
    } else {
      assert.equal(fitted.replace(numbers, '#'), expected.replace(numbers, '#'));
      const a = fitted.match(numbers).map(Number);
      expected.match(numbers).map(Number).forEach((v, i) => {
        assert.ok(Math.abs(a[i] - v) <= 1e-6 * Math.abs(v), `${a[i]} against plant_fit's ${v}`);
      });
    }
  }

  const refused = await page.evaluate(() => window.twin.fitPlant('speed,rpm\n1,2\n', '', { curveName: 'bad.csv' })
    .then(() => 'resolved', (e) => e.message));
  assert.match(refused, /^bad\.csv: /);

  await page.locator('#fit-form summary').click();
  await page.locator('#fit-curve').fill(curveCsv);
  await page.locator('#fit-step').fill('');
  await page.locator('#fit-run').click();
  await page.locator('#fit-use:not([disabled])').waitFor();
  const shown = await page.locator('#fit-result').textContent();
  await page.locator('#fit-use').click();
  await page.evaluate(() => window.twin.reset());
  await page.waitForFunction(() => window.twin.plant());
  const friction = (t) => /^coulomb_friction = .*$/m.exec(t)[0];
  assert.equal(friction(await page.evaluate(() => window.twin.plant())), friction(shown));
  assert.notEqual(friction(shown), friction(native('motor_openloop', ['--print-plant'])));
});

test('the panel: the experiment without the display, the sheet\'s digits, and the static curve beside it', async () => {
  const expected = JSON.parse(native('ziegler_nichols', ['--json', '-q', '--from', '4.4', '--to', '4.8', '--no-display']));
  // The panel runs on the plant in force: back to the model's own.
  await page.evaluate(async () => { window.twin.setPlant(null); await window.twin.reset(); });
  await page.waitForFunction(() => window.twin.plant());
  await page.locator('#zn-from').fill('4.4');
  await page.locator('#zn-to').fill('4.8');
  await page.locator('#zn-no-display').check();
  await page.locator('#zn-run').click();
  await page.waitForFunction(() => /^Ku =|^No ultimate/.test(document.getElementById('zn-status').textContent), null, { timeout: 300000 });
  assert.equal(await page.locator('#zn-status').textContent(),
    `Ku = ${expected.ku.toFixed(3)}, Tu = ${expected.tu_s.toFixed(3)} s (no display, on the default plant)`);
  const cells = async () => page.locator('#zn-table tbody tr').evaluateAll((rows) => rows.map((r) => [...r.cells].map((c) => c.textContent)));
  const table = await cells();
  assert.deepEqual(table, expected.table.map((r) => [r.rule, r.kp.toFixed(3), r.kp_duty_per_rpm.toFixed(3),
    r.ti_s ? r.ti_s.toFixed(3) : '–', r.td_s ? r.td_s.toFixed(3) : '–']));

  // The static curve has a place of its own: the table stays, and the
  // curve downloads as gain_sweep writes it.
  // A plant file chosen but not yet in force: the run says what it ran on.
  await page.evaluate((t) => window.twin.setPlant(t, 'heavier.toml'), heavier);
  await page.locator('#static-run').click();
  await page.locator('#static-download:not([disabled])').waitFor({ timeout: 300000 });
  assert.match(await page.locator('#static-status').textContent(), /on the default plant; heavier\.toml waits for a reset/);
  await page.evaluate(() => window.twin.setPlant(null));
  assert.deepEqual(await cells(), table);
  const [file] = await Promise.all([page.waitForEvent('download'), page.locator('#static-download').click()]);
  assert.equal(readFileSync(await file.path(), 'utf8'), native('gain_sweep', ['static', '--csv']));
});

test('the fit form takes a twin trace as a step, a coast-down and held figures, as fitPlant does', async () => {
  const curve = native('gain_sweep', ['static', '--csv', '--plant', heavierPath]);
  const tracePath = join(work, 'openloop-step.csv');
  native('motor_openloop', ['--plant', heavierPath, '--press', '4@1-1.2', '--time', '4', '-q', '--trace', tracePath]);
  // A coast-down from 40 rpm: steady from 4 s, button 3 at 5 s.
  const coastTrace = join(work, 'openloop-coast.csv');
  native('motor_openloop', ['--plant', heavierPath, '--press', '4@0.5-0.7', '--press', '4@1-1.2', '--press', '3@5-5.2', '--time', '8',
    '-q', '--trace', coastTrace]);
  const coastRows = readFileSync(coastTrace, 'utf8').trim().split('\n').slice(1).map((l) => l.split(','))
    .filter((c) => Number(c[0]) >= 4000).map((c) => `${Number(c[0]) / 1000},${c[2]}`);
  const coast = `time_s,output_rpm\n${coastRows.join('\n')}\n`;
  const trace = readFileSync(tracePath, 'utf8');
  const step = `time_s,output_rpm\n${trace.trim().split('\n').slice(1).map((l) => l.split(',')).map((c) => `${Number(c[0]) / 1000},${c[2]}`).join('\n')}\n`;

  const expected = await page.evaluate(([c, s, k]) => window.twin.fitPlant(c, s, {
    curveName: 'curve.csv', stepName: 'openloop-step.csv', stepReference: 20, coastCsv: k, coastReference: 40, hold: ['resistance=5 ohm'],
    plant: window.twin.plant() || '',
  }), [curve, step, coast]);

  if (await page.locator('#fit-form').getAttribute('open') === null) await page.locator('#fit-form summary').click();
  await page.locator('#fit-curve').fill(curve);
  await page.locator('#fit-step-file').setInputFiles(tracePath);
  await page.waitForFunction(() => document.getElementById('fit-step').value.startsWith('time_ms'));
  await page.locator('#fit-step-kind').selectOption('reference');
  await page.locator('#fit-step-command').fill('20');
  await page.locator('#fit-coast').fill(coast);
  await page.locator('#fit-coast-kind').selectOption('reference');
  await page.locator('#fit-coast-command').fill('40');
  await page.locator('#fit-hold').fill('resistance=5 ohm');
  await page.locator('#fit-run').click();
  await page.waitForFunction(() => /^Fitted|^The fit failed/.test(document.getElementById('fit-status').textContent), null, { timeout: 300000 });
  assert.match(await page.locator('#fit-status').textContent(), /^Fitted \(the step is a trace/);
  assert.equal(await page.locator('#fit-result').textContent(), expected);
  await page.locator('#fit-step').fill('');
  await page.locator('#fit-coast').fill('');
  await page.locator('#fit-hold').fill('');
});
