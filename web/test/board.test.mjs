// The board view and a first hour with it, in a real browser: the flywheel
// against the model, presses by keyboard and what the firmware saw of
// them, the screen's text, settings waiting for a reset, and sessions that
// travel in a link.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { start } from './browser.mjs';

let env;
before(async () => { env = await start(); });
after(async () => { await env.close(); });

const twin = (page, fn, arg) => page.evaluate(fn, arg);
const nextFrames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
const COUNTS_PER_OUTPUT_TURN = 32 * 120;

describe('the flywheel turns to the output shaft\'s angle', () => {
  for (const [button, sign] of [[4, 1], [2, -1]]) {
    test(`button ${button} in motor_openloop: the angle's sign is ${sign > 0 ? 'forward' : 'reverse'}`, async () => {
      const { page, errors } = await env.page('?program=motor_openloop');
      await twin(page, async (n) => {
        await window.twin.runUntil(0.5);
        window.twin.press(n);
        await window.twin.runUntil(1);
        window.twin.release(n);
        await window.twin.runUntil(3);
      }, button);
      await nextFrames(page);
      const r = await twin(page, () => window.twin.readouts());
      const drawn = await page.locator('#flywheel').getAttribute('transform');
      const m = /^rotate\((-?[0-9.]+) 0 0\)$/.exec(drawn);
      assert.ok(m, drawn);
      assert.ok(Math.abs(Number(m[1]) - r.output_angle_deg) < 0.001, `${drawn} against ${r.output_angle_deg}`);
      assert.equal(Math.sign(r.output_angle_deg), sign);
      // The firmware's own encoder count says the same, to within a few
      // counts (edges come at the disk's slots, not at the shaft's zero).
      const fromEncoder = (r.encoder_position / COUNTS_PER_OUTPUT_TURN) * 360;
      assert.ok(Math.abs(fromEncoder - r.output_angle_deg) <= 4 * 360 / COUNTS_PER_OUTPUT_TURN,
        `encoder ${fromEncoder}° against the model's ${r.output_angle_deg}°`);
      assert.ok(Math.abs(r.output_angle_deg) > 360, `turned ${r.output_angle_deg}°`);
      // The lamp of the driven input is lit, the other dark; the LEDs stay dark.
      assert.equal(await page.locator('#direction').textContent(), sign > 0 ? '→ forward' : '← reverse');
      assert.equal(r.leds, 0);
      assert.deepEqual(errors, []);
      await page.close();
    });
  }
});

describe('buttons by keyboard', () => {
  for (const key of [' ', 'Enter']) {
    test(`${key === ' ' ? 'Space' : 'Enter'} on the focused button 4 holds it, with aria-pressed, and the firmware reads it`, async () => {
      // From a link to 0 s: the run waits there, not past 0.5 s on a slow start.
      const { page, errors } = await env.page('?program=motor_openloop&at=0');
      await twin(page, async () => { await window.twin.replayed(); await window.twin.runUntil(0.5); });
      await page.locator('#button-4').focus();
      await page.keyboard.down(key);
      assert.equal(await page.locator('#button-4').getAttribute('aria-pressed'), 'true');
      await twin(page, () => window.twin.runUntil(1));
      await page.waitForSelector('#button-4.seen');
      await page.keyboard.up(key);
      assert.equal(await page.locator('#button-4').getAttribute('aria-pressed'), 'false');
      await twin(page, () => window.twin.runUntil(1.5));
      const [press] = await twin(page, () => window.twin.presses());
      assert.deepEqual([press.n, press.start, press.end], [4, 0.5e9, 1e9]);
      assert.ok(press.reads >= 2, `read ${press.reads} times`);
      assert.ok((await twin(page, () => window.twin.readouts())).reference_rpm >= 40);
      assert.deepEqual(errors, []);
      await page.close();
    });
  }

  // "1" would otherwise step the pace menu from "1×" to "10×"; on a check
  // box the digit did nothing at all; in the load field it is typed.
  for (const [control, presses] of [['#pace', true], ['#no-display', true], ['#load', false]]) {
    test(`a digit typed with ${control} focused ${presses ? 'presses that button and leaves it alone' : 'is typed, not pressed'}`, async () => {
      const { page } = await env.page('?program=motor_openloop');
      const before = await page.locator(control).evaluate((e) => (e.type === 'checkbox' ? String(e.checked) : e.value));
      await page.locator(control).focus();
      await page.keyboard.down('1');
      assert.equal(await page.locator('#button-1').getAttribute('aria-pressed'), String(presses));
      if (presses) {
        await page.waitForFunction(() => window.twin.presses().length === 1);
        await page.keyboard.up('1');
        await page.waitForFunction(() => window.twin.presses()[0].end !== null);
        assert.equal(await page.locator(control).evaluate((e) => (e.type === 'checkbox' ? String(e.checked) : e.value)), before);
        const pressed = await twin(page, () => window.twin.presses());
        assert.deepEqual(pressed.map((p) => p.n), [1]);
      } else {
        await page.keyboard.up('1');
        const typed = await page.locator(control).inputValue();
        assert.ok(typed !== before && typed.includes('1'), `${before} became ${typed}`);
        assert.deepEqual(await twin(page, () => window.twin.presses()), []);
      }
      await page.close();
    });
  }
});

test('a click shorter than the firmware\'s pass: not read, nothing changes, and the page says why', async () => {
  const { page } = await env.page('?program=motor_openloop');
  // What a screen reader is told of reads: one line per press read, not per read.
  await twin(page, () => {
    window.readNews = [];
    new MutationObserver(() => window.readNews.push(document.getElementById('read-news').textContent))
      .observe(document.getElementById('read-news'), { childList: true, subtree: true, characterData: true });
  });
  const outcome = await twin(page, async () => {
    const press = async (from, to) => {
      await window.twin.runUntil(from);
      window.twin.press(4);
      await window.twin.runUntil(to);
      window.twin.release(4);
      await window.twin.runUntil(to + 0.5);
      return window.twin.readouts().reference_rpm;
    };
    const afterShort = await press(1, 1.01);
    const afterLong = await press(2, 2.3);
    return { afterShort, afterLong, presses: window.twin.presses() };
  });
  const [short, long] = outcome.presses;
  assert.equal(short.reads, 0);
  assert.equal(outcome.afterShort, 0);
  assert.ok(long.reads > 1);
  assert.ok(outcome.afterLong >= 20);
  assert.deepEqual(await twin(page, () => window.readNews), ['button 4 read by the firmware']);
  await page.waitForFunction(() => document.getElementById('button-status').textContent !== '');
  assert.match(await page.locator('#button-status').textContent(), /Button 4 was let go after 10 ms, before the firmware read it/);

  // A press while paused takes no virtual time: nothing is recorded, and
  // the page says why.
  await page.locator('#glass').click();
  await page.keyboard.down('4');
  await page.keyboard.up('4');
  assert.match(await page.locator('#button-status').textContent(), /The run is paused: button 4 counts only if it is still held when the run goes on/);
  await twin(page, () => window.twin.runUntil(4));
  assert.equal((await twin(page, () => window.twin.presses())).length, 2);
  await page.close();
});

// The firmware connects the bridge at the first command of zero or less;
// a reference button held through the first pass leaves the motor still.
test('a button held as the board starts: the page says why the motor stays still and how to go on', async () => {
  const { page, errors } = await env.page('?program=motor_openloop&presses=4@0-0.35&at=2');
  await twin(page, () => window.twin.replayed());
  assert.equal((await twin(page, () => window.twin.readouts())).output_rpm, 0);
  assert.equal(await page.locator('#read-news').textContent(), '', 'a replayed press is not announced');
  assert.match(await page.locator('#button-status').textContent(), /first command was not zero.*Press 3 \(reference 0\) once/);
  const after = await twin(page, async () => {
    window.twin.press(3);
    await window.twin.runUntil(2.5);
    window.twin.release(3);
    window.twin.press(4);
    await window.twin.runUntil(2.7);
    window.twin.release(4);
    await window.twin.runUntil(6);
    return window.twin.readouts();
  });
  assert.ok(after.reference_rpm > 0 && after.output_rpm > 0, JSON.stringify(after));
  assert.deepEqual(errors, []);
  await page.close();
});

test('the screen\'s text is on the page', async () => {
  const { page } = await env.page('?program=motor_pcontrol');
  await twin(page, async () => {
    window.twin.press(5);
    await window.twin.runUntil(2);
  });
  await page.waitForFunction(() => /RA 100/.test(document.getElementById('glass-text').textContent));
  const text = await page.locator('#glass-text').textContent();
  assert.match(text, /^Screen: MOTOR · RA 100 · Y -?\d+ · E -?\d+ · U -?\d+$/);
  assert.equal(await page.locator('#glass').getAttribute('aria-describedby'), 'glass-text');
  await page.close();
});

test('lab settings wait for the reset: the replay command, address and link keep the run\'s own', async () => {
  const { page } = await env.page('?program=motor_openloop');
  await twin(page, () => window.twin.runUntil(0.5));
  await page.locator('#load').fill('0.002');
  await page.locator('#load').dispatchEvent('change');
  await page.locator('#no-crystal').check();
  assert.doesNotMatch(await twin(page, () => window.twin.replayCommand()), /--load|--no-crystal/);
  assert.doesNotMatch(page.url(), /load|no-crystal/);
  assert.doesNotMatch(await twin(page, () => window.twin.shareLink()), /load|no-crystal/);
  assert.match(await page.locator('#pending').textContent(), /Waiting for a reset: load 0.002 N m, no crystal/);
  await page.locator('#apply').click();
  await twin(page, async () => { await window.twin.ready(); await window.twin.runUntil(0.5); });
  assert.match(await twin(page, () => window.twin.replayCommand()), /^build\/host\/twin\/motor_openloop --time 0.5 --no-crystal --load 0.002$/);
  assert.match(page.url(), /load=0.002&no-crystal=1/);
  assert.equal(await page.locator('#pending').isHidden(), true);
  await page.close();
});

describe('a session by link', () => {
  test('replays to the moment shared, bit-equal, and pauses there; a button held then stays held', async () => {
    // Opened as a link to 0 s, so the run waits at 0 however slowly the
    // browser comes up: at real pace it could be past 0.4 s already.
    const { page, errors } = await env.page('?program=motor_pcontrol&load=0.001&at=0');
    await twin(page, async () => {
      await window.twin.replayed();
      await window.twin.runUntil(0.4);
      window.twin.press(5);
      await window.twin.runUntil(0.9);
      window.twin.release(5);
      await window.twin.runUntil(1.7005);
      window.twin.press(4);
      await window.twin.runUntil(2.1);
      window.twin.release(4);
      await window.twin.runUntil(2.6);
      window.twin.press(1);
      await window.twin.runUntil(3.25);
    });
    const original = await twin(page, () => ({
      link: window.twin.shareLink(), trace: window.twin.trace(), command: window.twin.replayCommand(), time: window.twin.time(),
    }));
    assert.match(original.link, /[?&]presses=5%400.4-0.9%2C4%401.7005-2.1%2C1%402.6&at=3.25$/);
    await page.close();

    const replay = await env.browser.newPage();
    await replay.goto(original.link);
    assert.equal(await replay.evaluate(async () => { await window.twin.ready(); return window.twin.replayed(); }), true);
    const again = await twin(replay, () => ({ trace: window.twin.trace(), command: window.twin.replayCommand(), time: window.twin.time() }));
    assert.equal(again.time, original.time);
    assert.equal(again.command, original.command);
    assert.ok(again.trace === original.trace, 'the replayed trace differs from the original');
    assert.equal(await replay.locator('#pause').textContent(), 'Resume');
    assert.equal(await replay.locator('#button-1').getAttribute('aria-pressed'), 'true');
    assert.match(await replay.locator('#message').textContent(), /Replayed the shared run to 3.250 s.*Button 1 is still held/);
    // Letting go of it on the page releases it in the model.
    await replay.locator('#button-1').focus();
    await replay.keyboard.down('Enter');
    await replay.keyboard.up('Enter');
    await twin(replay, () => window.twin.runUntil(3.5));
    assert.equal(await replay.locator('#button-1').getAttribute('aria-pressed'), 'false');
    assert.deepEqual(errors, []);
    await replay.close();
  });

  test('a plant file travels in the link', async () => {
    const { page } = await env.page('?program=motor_openloop');
    await page.waitForFunction(() => window.twin.plant());
    const heavier = (await twin(page, () => window.twin.plant()))
      .replace(/^coulomb_friction = "([^ ]+) /m, (m, v) => `coulomb_friction = "${Number(v) * 2} `);
    await twin(page, async (t) => {
      window.twin.setPlant(t, 'heavier.toml');
      await window.twin.reset();
      window.twin.press(4);
      await window.twin.runUntil(1);
    }, heavier);
    const link = await twin(page, () => window.twin.shareLink());
    const trace = await twin(page, () => window.twin.trace());
    await page.close();
    const replay = await env.browser.newPage();
    await replay.goto(link);
    await replay.evaluate(async () => { await window.twin.ready(); return window.twin.replayed(); });
    const friction = (t) => Number(/^coulomb_friction = "([^ ]+) /m.exec(t)[1]);
    await replay.waitForFunction(() => window.twin.plant());
    assert.equal(friction(await twin(replay, () => window.twin.plant())), friction(heavier));
    assert.ok(await twin(replay, (t) => window.twin.trace() === t, trace));
    assert.match(await twin(replay, () => window.twin.replayCommand()), /--plant heavier.toml$/);
    // The plant downloads under the name the command gives it.
    const [file] = await Promise.all([replay.waitForEvent('download'), replay.locator('#download-plant').click()]);
    assert.equal(file.suggestedFilename(), 'heavier.toml');
    assert.equal(friction(readFileSync(await file.path(), 'utf8')), friction(heavier));
    await replay.close();
  });

  test('a damaged or foreign link keeps the defaults and says what it could not use', async () => {
    for (const [query, said] of [
      ['?program=motor_pcontrol&presses=9@1&at=2', /presses in the link could not be used \("9@1" is not a press/],
      ['?program=motor_pcontrol&presses=5@1-3&at=2', /lies after the moment shared/],
      ['?program=motor_pcontrol&presses=5@1,5@1.5-2&at=2', /two presses of button 5 overlap/],
      ['?program=motor_pcontrol&presses=5@1-2&at=soon', /moment "soon" in the link is not a time/],
      ['?program=motor_pcontrol&plant=@@@&presses=5@1-2&at=2', /plant in the link is damaged.*presses in the link were not replayed/],
      ['?program=motor_pcontrol&plant=AAAA&presses=&at=0', /plant in the link is damaged/],
      ['?program=motor_nothing&presses=5@1-2&at=2', /Unknown program "motor_nothing".*presses in the link were not replayed/],
      ['?program=motor_pcontrol&utm_source=x&v=2', /Not understood in the address, ignored: utm_source, v/],
    ]) {
      const { page, errors } = await env.page(query);
      assert.equal(await twin(page, () => window.twin.replayed()), true);
      assert.match(await page.locator('#message').textContent(), said, query);
      assert.deepEqual(await twin(page, () => window.twin.presses()), [], query);
      assert.equal(await twin(page, () => window.twin.plant() === undefined || /coulomb_friction/.test(window.twin.plant())), true);
      assert.match(await twin(page, () => window.twin.replayCommand()), /^build\/host\/twin\/motor_(pcontrol|openloop) --time [0-9.]+$/, query);
      assert.deepEqual(errors, [], query);
      await page.close();
    }
  });
});

test('switching program sets the run aside and can bring it back', async () => {
  const { page } = await env.page('?program=motor_pcontrol');
  await twin(page, async () => {
    window.twin.press(5);
    await window.twin.runUntil(1);
    window.twin.release(5);
    await window.twin.runUntil(2);
  });
  const trace = await twin(page, () => window.twin.trace());
  await page.locator('#program').selectOption('motor_gaintuning');
  await twin(page, () => window.twin.ready());
  assert.equal(await twin(page, () => window.twin.program()), 'motor_gaintuning');
  assert.match(await page.locator('#message').textContent(), /motor_pcontrol run \(2.0 s, 1 press\) was set aside/);
  await page.locator('#message button.undo').click();
  await twin(page, async () => { await window.twin.ready(); return window.twin.replayed(); });
  assert.equal(await twin(page, () => window.twin.program()), 'motor_pcontrol');
  assert.equal(await page.locator('#program').inputValue(), 'motor_pcontrol');
  assert.ok(await twin(page, (t) => window.twin.trace() === t, trace));
  await page.close();
});

test('a zoom on the chart stays while the run goes on, until "Follow live"', async () => {
  const { page } = await env.page('?program=motor_openloop');
  await twin(page, () => window.twin.runUntil(5));
  await nextFrames(page);
  const box = await page.locator('#plot .u-over').boundingBox();
  await page.mouse.move(box.x + box.width * 0.2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * 0.4, box.y + box.height / 2, { steps: 5 });
  await page.mouse.up();
  const zoomed = await twin(page, () => window.twin.chartRange());
  assert.ok(zoomed[1] - zoomed[0] < 2, `zoomed to ${zoomed}`);
  assert.equal(await page.locator('#follow').isVisible(), true);
  await twin(page, () => window.twin.runUntil(8));
  await nextFrames(page);
  assert.deepEqual(await twin(page, () => window.twin.chartRange()), zoomed);
  await page.locator('#follow').click();
  await nextFrames(page);
  const live = await twin(page, () => window.twin.chartRange());
  assert.ok(live[1] > 7.8 && live[0] < 1, `following ${live}`);
  await page.close();
});

// A phone's browser lays the page out as wide as its widest content: one
// long menu entry made the page wider than the screen and pushed the fixed
// button bar below the bottom edge.
describe('the layout fits the screen', () => {
  // chartOverBar: the screen is tall enough to show the chart above the buttons.
  for (const [name, options, chartOverBar] of [
    ['desktop', { viewport: { width: 1280, height: 800 } }, false],
    ['small desktop', { viewport: { width: 1024, height: 768 } }, false],
    ['phone', { viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true }, true],
    ['small phone', { viewport: { width: 320, height: 640 }, isMobile: true, hasTouch: true }, false],
  ]) {
    test(`${name}: nothing wider than the screen, the buttons on it, the board and chart before the panels`, async () => {
      const { page, errors } = await env.page('', options);
      await page.locator('#experiments button').first().waitFor();
      const box = await page.evaluate(() => {
        const rect = (sel) => { const r = document.querySelector(sel).getBoundingClientRect(); return { top: r.top, bottom: r.bottom, left: r.left, right: r.right }; };
        return {
          width: innerWidth, height: innerHeight, scrollWidth: document.documentElement.scrollWidth,
          buttons: [1, 2, 3, 4, 5].map((n) => rect(`#button-${n}`)),
          start: rect('#start-here'), board: rect('.board-view'), plot: rect('.plot'), readouts: rect('.readouts'),
          lab: rect('.lab'), experiments: rect('#experiments'), downloads: rect('.downloads'),
          header: [...document.querySelectorAll('header > *')].filter((e) => e.offsetParent).map((e) => { const r = e.getBoundingClientRect(); return { top: r.top, bottom: r.bottom }; }),
        };
      });
      assert.equal(box.width, options.viewport.width);
      assert.ok(box.scrollWidth <= box.width, `the page is ${box.scrollWidth} px wide on a ${box.width} px screen`);
      for (const b of box.buttons) {
        assert.ok(b.left >= 0 && b.right <= box.width && b.top >= 0 && b.bottom <= box.height, `a button at ${JSON.stringify(b)}`);
      }
      assert.ok(box.start.bottom <= box.board.top, 'the first hint comes before the board');
      assert.ok(box.board.bottom <= box.plot.top || box.board.right <= box.plot.left, 'the board, then the chart');
      for (const panel of ['readouts', 'lab', 'experiments', 'downloads']) {
        assert.ok(box[panel].top >= box.board.bottom, `${panel} before the board`);
      }
      if (!options.isMobile) {
        // A desktop header takes one line: every item beside every other.
        const lowestTop = Math.max(...box.header.map((r) => r.top));
        const highestBottom = Math.min(...box.header.map((r) => r.bottom));
        assert.ok(lowestTop < highestBottom, `the header wraps: ${JSON.stringify(box.header)}`);
      }
      if (chartOverBar) {
        // The bar stays along the bottom edge, under the chart, not over it.
        assert.ok(box.plot.bottom <= Math.min(...box.buttons.map((b) => b.top)), 'the chart hidden under the buttons');
      }
      assert.deepEqual(errors, []);
      await page.close();
    });
  }
});

test('a small phone after the experiments: their plots and table stay within the screen', async () => {
  const { page } = await env.page('', { viewport: { width: 320, height: 640 }, isMobile: true, hasTouch: true });
  await page.locator('#static-run').click();
  await page.locator('#static-download:not([disabled])').waitFor({ timeout: 300000 });
  await page.locator('#zn-from').fill('3.4');
  await page.locator('#zn-to').fill('3.9');
  await page.locator('#zn-run').click();
  await page.locator('#zn-table table').waitFor({ timeout: 300000 });
  assert.equal(await page.evaluate(() => document.documentElement.scrollWidth), 320);
  await page.close();
});

test('the guide\'s pages on a phone: a wide table scrolls, the page stays as wide as the screen', async () => {
  const context = await env.browser.newContext({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
  const page = await context.newPage();
  const pages = ['index', 'lab1-open-loop', 'lab2-p-control', 'lab3-ultimate-gain', 'lab4-table-to-controller', 'web'];
  const wide = [];
  for (const name of pages) {
    await page.goto(`${env.base}docs/${name}.html`);
    const width = await page.evaluate(() => document.documentElement.scrollWidth);
    if (width > 390) wide.push(`${name}: ${width} px`);
  }
  assert.deepEqual(wide, []);
  await context.close();
});

describe('messages and the copy box', () => {
  test('a note goes at the next press on the board or with Escape; a fault and an offer stay', async () => {
    const { page, errors } = await env.page('?program=motor_pcontrol&utm_source=x');
    const message = page.locator('#message');
    assert.match(await message.textContent(), /Not understood in the address/);
    await page.locator('#glass').click();
    await page.keyboard.down('5');
    assert.equal(await message.isHidden(), true, 'a note left over the page after a press');
    await page.keyboard.up('5');

    await twin(page, () => { window.twin.setPlant('coulomb_friction = "5 ohm"\n', 'bad.toml'); return window.twin.reset(); });
    await page.locator('#message.fault').waitFor();
    await page.keyboard.down('4');
    await page.keyboard.up('4');
    assert.equal(await message.isVisible(), true, 'a fault went at a press');
    await page.keyboard.press('Escape');
    assert.equal(await message.isHidden(), true);

    await twin(page, () => { window.twin.setPlant(null); return window.twin.reset(); });
    await twin(page, () => { window.twin.press(5); return window.twin.runUntil(1); });
    await page.locator('#program').selectOption('motor_gaintuning');
    assert.match(await message.textContent(), /\(1\.0 s, 1 press\) was set aside/);
    await page.keyboard.down('1');
    await page.keyboard.up('1');
    assert.equal(await page.locator('#message button.undo').isVisible(), true, 'the offer went at a press');
    assert.deepEqual(errors, []);
    await page.close();
  });

  // Over plain http from another machine the page may not write the
  // clipboard; the box then shows the link, and its Copy copies that link.
  test('a link the clipboard refused is shown, and the box\'s Copy copies the link, not the replay command', async () => {
    const page = await env.browser.newPage();
    await page.addInitScript(() => {
      window.copied = [];
      window.clipboardRefuses = true;
      Object.defineProperty(navigator, 'clipboard', {
        value: {
          writeText: async (t) => {
            if (window.clipboardRefuses) throw new DOMException('refused', 'NotAllowedError');
            window.copied.push(t);
          },
        },
      });
    });
    await page.goto(`${env.base}?program=motor_pcontrol`);
    await twin(page, async () => { await window.twin.ready(); window.twin.press(5); await window.twin.runUntil(1); });
    const link = await twin(page, () => window.twin.shareLink());
    await page.locator('#copy-link').click();
    await page.waitForFunction(() => !document.getElementById('replay-box').hidden);
    assert.equal(await page.locator('#replay').textContent(), link);
    assert.match(await page.locator('#replay-title').textContent(), /Link/);
    assert.match(await page.locator('#copied').textContent(), /copy it from the box/);
    await twin(page, () => { window.clipboardRefuses = false; });
    await page.locator('#copy-replay').click();
    await page.waitForFunction(() => window.copied.length === 1);
    assert.deepEqual(await twin(page, () => window.copied), [link]);

    await page.locator('#show-replay').click();
    await page.locator('#copy-replay').click();
    await page.waitForFunction(() => window.copied.length === 2);
    assert.equal((await twin(page, () => window.copied))[1], await twin(page, () => window.twin.replayCommand()));
    await page.close();
  });
});

test('the readouts name the error and the controller output in each program\'s unit', async () => {
  for (const [program, u] of [['motor_openloop', null], ['motor_pcontrol', /^-?\d+\.\d % duty$/], ['motor_gaintuning', /^-?\d+\.\d rpm$/]]) {
    const { page } = await env.page(`?program=${program}`);
    await twin(page, () => window.twin.runUntil(2));
    await nextFrames(page);
    if (u === null) {
      assert.equal(await page.locator('#r-u').isHidden(), true, program);
      assert.equal(await page.locator('#r-error').isHidden(), true, program);
    } else {
      assert.match(await page.locator('#r-u').textContent(), u, program);
      assert.match(await page.locator('#r-error').textContent(), /^-?\d+\.\d rpm$/, program);
    }
    await page.close();
  }
});
