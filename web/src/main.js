// The page: the board (glass, buttons, drive, motor and flywheel), the
// readouts, the chart and the lab settings, around a model that runs in a
// worker (worker.js). window.twin is the scripting handle for tests and for
// users automating an experiment. The chart library (uplot.js, window.uPlot)
// and the lab panel (lab.js) come after the glass's first picture.
import {
  PROGRAMS, BUTTON_HELP, PACES, DEFAULTS, MAX_LOAD_NM, DOC_PAGES, replayCommand, seconds, parseSeconds,
  encodePresses, decodePresses, packText, unpackText,
} from './session.js';

const $ = (id) => document.getElementById(id);
const GLASS_W = 128;
const GLASS_H = 64;
const PLOT_WINDOW_S = 20;
const TRACE_MAX_ROWS = 500000;  // the download keeps the newest rows beyond this
const GAUGE_FULL_RPM = 16000;   // motor speed at full supply: the gauge's end
const GLASS_TEXT_EVERY_MS = 250;    // close behind the glass above it, which the firmware redraws ~3 times a second
const NOTE_SHOWN_MS = 20000;        // a note goes by itself after this (wall time)
const PAGE_COMPLETE_MS = 1500;      // the chart and lab panel come by then even without a first picture

const state = {
  settings: { ...DEFAULTS },  // as the lab controls stand: applied at the next reset
  applied: { ...DEFAULTS },   // the settings of the run on show
  worker: null,
  generation: 0,      // bumps at every reset, so stale worker messages are dropped
  ready: null,        // promise of the model having loaded
  replayed: Promise.resolve(true),  // a shared session reaching its moment
  time: 0,            // virtual ns
  readouts: null,
  glass: new Uint8Array(GLASS_W * GLASS_H),
  glassDirty: true,
  glassTextAt: -Infinity,
  glassTextBusy: false,
  glassTextStale: true,
  palette: null,
  header: '',
  trace: [],          // CSV chunks
  traceRows: 0,
  traceDropped: 0,
  plot: [[], [], [], []],
  plotDirty: false,
  zoomed: false,
  presses: [],
  missedReported: 0,  // presses already looked at for a missed read
  readsTold: new Set(),  // presses whose first read was announced
  tellReadsFrom: 0,      // ns: presses replayed from a link, before this, are not announced
  held: { pointer: 0, key: 0, script: 0 },
  scriptHeld: 0,      // buttons a replayed session left held
  paused: false,
  stopped: null,
  waiters: new Map(), // runUntil ids -> resolve
  nextId: 1,
  pngWaiter: null,
  paceSamples: [],    // [wall ms, virtual ns] for the measured pace
  frames: [],         // wall ms of recent animation frames
  firstPicture: null, // wall ms from reset to the first lit glass
  resetAt: 0,
};

// ---- Messages ------------------------------------------------------------

// One message at a time, floating over the page; `action` adds a button.
// A note (no fault, nothing to choose) covers part of the page, so it goes
// by itself after a while, or at the next press on the board.
let noteTimer = 0;
let noteShown = false;
function showMessage(text, fault = false, action = null) {
  const m = $('message');
  clearTimeout(noteTimer);
  noteShown = false;
  if (!text) { m.hidden = true; return; }
  m.hidden = false;
  if (!fault && !action) {
    noteShown = true;
    noteTimer = setTimeout(() => showMessage(''), NOTE_SHOWN_MS);
  }
  m.querySelector('.text').textContent = text;
  m.classList.toggle('fault', fault);
  m.querySelector('.undo')?.remove();
  if (action) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'undo';
    b.textContent = action.label;
    b.addEventListener('click', () => { showMessage(''); action.run(); });
    m.querySelector('.text').after(b);
  }
}

// ---- Settings in the address -------------------------------------------------

// The settings of an address; problems are collected, not thrown: a value
// the page cannot take keeps its default.
async function readAddress(search) {
  const q = new URLSearchParams(search);
  const s = { ...DEFAULTS };
  const problems = [];
  const known = new Set(['program', 'pace', 'load', 'no-display', 'no-crystal', 'plant', 'plant-name', 'presses', 'at']);
  let programOk = true;
  if (q.has('program')) {
    const p = q.get('program');
    if (PROGRAMS[p]) s.program = p;
    else { programOk = false; problems.push(`Unknown program "${p}" in the address: showing ${DEFAULTS.program}.`); }
  }
  if (q.has('pace')) {
    const p = q.get('pace');
    if (PACES.includes(p)) s.pace = p;
    else problems.push(`Pace "${p}" in the address is not one of ${PACES.join(', ')}: using ${DEFAULTS.pace}.`);
  }
  if (q.has('load')) {
    const v = Number(q.get('load'));
    if (q.get('load') !== '' && Number.isFinite(v) && v >= 0 && v <= MAX_LOAD_NM) s.load = v;
    else problems.push(`Load "${q.get('load')}" in the address is outside 0..${MAX_LOAD_NM} N m: using ${DEFAULTS.load}.`);
  }
  for (const [key, name] of [['noDisplay', 'no-display'], ['noCrystal', 'no-crystal']]) {
    if (!q.has(name)) continue;
    const v = q.get(name);
    if (v === '1' || v === 'true' || v === '') s[key] = true;
    else if (v === '0' || v === 'false') s[key] = false;
    else problems.push(`"${name}=${v}" in the address is neither 0 nor 1: left off.`);
  }
  let plantOk = true;
  if (q.has('plant')) {
    try {
      const text = await unpackText(q.get('plant'));
      const name = q.get('plant-name') || 'plant.toml';
      s.plant = { name: /^[\w.-]{1,80}$/.test(name) ? name : 'plant.toml', text, code: q.get('plant') };
    } catch {
      plantOk = false;
      problems.push('The plant in the link is damaged: using the default plant.');
    }
  }
  let session = null;
  if (q.has('at') || q.has('presses')) {
    const at = parseSeconds(q.get('at') || '');
    if (at === null) {
      problems.push(`The moment "${q.get('at')}" in the link is not a time in seconds: the run starts fresh.`);
    } else if (!programOk || !plantOk) {
      problems.push('The presses in the link were not replayed: their program or plant could not be used.');
    } else {
      try {
        session = { at, presses: decodePresses(q.get('presses') || '', at) };
      } catch (e) {
        problems.push(`The presses in the link could not be used (${e.message}): the run starts fresh.`);
      }
    }
  }
  const foreign = [...q.keys()].filter((k) => !known.has(k));
  if (foreign.length) problems.push(`Not understood in the address, ignored: ${foreign.join(', ')}.`);
  return { settings: s, session, problems };
}

// The address shows the run on show: the settings applied, not those
// waiting for a reset.
function writeAddress() {
  history.replaceState(null, '', `${location.pathname}?${appliedQuery()}`);
}

// The program and the settings in force, as address parameters.
function appliedQuery() {
  const s = state.applied;
  const q = new URLSearchParams();
  q.set('program', s.program);
  if (state.settings.pace !== DEFAULTS.pace) q.set('pace', state.settings.pace);
  if (s.load !== DEFAULTS.load) q.set('load', String(s.load));
  if (s.noDisplay) q.set('no-display', '1');
  if (s.noCrystal) q.set('no-crystal', '1');
  return q;
}

// This run as a link: settings, plant, presses and the moment now.
function shareLink() {
  const s = state.applied;
  const q = appliedQuery();
  if (s.plant) {
    q.set('plant', s.plant.code);
    q.set('plant-name', s.plant.name);
  }
  q.set('presses', encodePresses(state.presses));
  q.set('at', seconds(state.time));
  return `${location.origin}${location.pathname}?${q}`;
}

function paceValue(p) { return p === 'max' ? Infinity : Number(p); }

function sameSettings(a, b) {
  return a.program === b.program && a.load === b.load && a.noDisplay === b.noDisplay && a.noCrystal === b.noCrystal
    && (a.plant ? a.plant.text : null) === (b.plant ? b.plant.text : null);
}

// What the lab controls hold that the run on show does not have yet.
function showPending() {
  const s = state.settings;
  const a = state.applied;
  const items = [];
  const mark = (id, pending) => $(id).classList.toggle('pending-field', pending);
  mark('load', s.load !== a.load);
  mark('no-display', s.noDisplay !== a.noDisplay);
  mark('no-crystal', s.noCrystal !== a.noCrystal);
  if (s.load !== a.load) items.push(`load ${s.load} N m`);
  if (s.noDisplay !== a.noDisplay) items.push(s.noDisplay ? 'no display' : 'display plugged in');
  if (s.noCrystal !== a.noCrystal) items.push(s.noCrystal ? 'no crystal' : 'crystal fitted');
  const plantNow = s.plant ? s.plant.text : null;
  if (plantNow !== (a.plant ? a.plant.text : null)) items.push(s.plant ? `plant file ${s.plant.name}` : 'the default plant');
  $('pending').hidden = items.length === 0;
  $('apply').hidden = items.length === 0;
  $('pending').textContent = items.length ? `Waiting for a reset: ${items.join(', ')}. The run on show, its link and replay command still have the settings it started with.` : '';
}

// ---- The model -------------------------------------------------------------

// A fresh power-on with the lab settings; a session given is replayed to
// its moment (its presses at their virtual times), then paused.
function startSession(session = null, notes = '') {
  state.applied = { ...state.settings, plant: state.settings.plant };
  writeAddress();
  reset(session ? session.presses : []);
  if (session) state.tellReadsFrom = session.at;
  showPending();
  if (!session) { state.replayed = Promise.resolve(true); return; }
  state.scriptHeld = session.presses.filter((p) => p.end === null).reduce((m, p) => m | (1 << (p.n - 1)), 0);
  showButtons();
  state.replayed = runTo(session.at).then((reached) => {
    if (!reached) return false;
    const held = [1, 2, 3, 4, 5].filter((n) => state.scriptHeld & (1 << (n - 1)));
    showMessage(`${notes ? `${notes} ` : ''}Replayed the shared run to ${(session.at / 1e9).toFixed(3)} s and paused there: Resume goes on from here.`
      + (held.length ? ` Button ${held.join(' and ')} is still held as it was; press and let go to release it.` : ''));
    return true;
  });
}

function reset(script = []) {
  if (state.worker) state.worker.terminate();
  for (const resolve of state.waiters.values()) resolve(false);
  state.waiters.clear();
  const gen = ++state.generation;
  Object.assign(state, {
    time: 0, readouts: null, glassDirty: true, trace: [], traceRows: 0, traceDropped: 0,
    plot: [[], [], [], []], plotDirty: true, presses: [], missedReported: 0, stopped: null, paceSamples: [],
    firstPicture: null, resetAt: performance.now(), scriptHeld: 0, glassTextStale: true, plantInForce: undefined, loaded: false,
    firstPassSeen: false, readsTold: new Set(), tellReadsFrom: 0,
  });
  state.glass.fill(0);
  const s = state.applied;
  const program = PROGRAMS[s.program];
  document.body.classList.toggle('open-loop', !program.closedLoop);
  program.buttons.forEach((label, i) => {
    const b = $(`button-${i + 1}`);
    b.querySelector('.label').textContent = label;
    b.querySelector('.repeat').hidden = !program.repeats[i];
    const repeat = program.repeats[i] ? ` Holding it repeats this ${program.repeatNote}.` : '';
    b.title = `${label}.${BUTTON_HELP[label] ? ` ${BUTTON_HELP[label]}` : ''}${repeat}`;
    b.setAttribute('aria-label', `Button ${i + 1}: ${label}${program.repeats[i] ? ', repeats while held' : ''}`);
  });
  $('read-every').textContent = program.readEvery;
  $('button-status').textContent = '';
  const sheet = $('lab-sheet');
  sheet.href = program.sheet;
  sheet.textContent = `Lab ${program.lab} sheet ↗`;
  sheet.setAttribute('aria-label', `Lab ${program.lab} sheet (opens in a new tab)`);
  sheet.hidden = !DOC_PAGES.includes(program.sheet);
  $('lab-guide').hidden = !DOC_PAGES.includes('docs/index.html');
  $('replay-box').hidden = true;
  $('start-text').textContent = startText(s.program);
  $('program').value = s.program;

  let loaded;
  state.ready = new Promise((resolve) => { loaded = resolve; });
  // The worker the page started while loading, if it has this program.
  const early = window.twinEarly;
  window.twinEarly = null;
  if (early && early.program !== s.program) early.worker.terminate();
  let worker;
  try {
    worker = early && early.program === s.program ? early.worker : new Worker('worker.js');
  } catch (err) {
    // Opened as a file, the browser refuses to start the worker.
    state.worker = null;
    onStopped(location.protocol === 'file:'
      ? 'a page opened as a file cannot start the model. Serve the folder over http (make serve, or any static host) and open its address.'
      : `the model could not start: ${err.message}`);
    loaded(false);
    return;
  }
  performance.mark('twin:worker-taken');
  state.worker = worker;
  worker.onmessage = (e) => { if (gen === state.generation) onWorkerMessage(e.data, loaded); };
  worker.onerror = (e) => { if (gen === state.generation) onStopped(`the model failed: ${e.message}`); };
  // Power-on at once: the worker takes it as soon as its model is ready.
  // The page's first run is on from the page's opening, a reset from now.
  worker.postMessage({
    type: 'start', since: performance.timeOrigin + (gen === 1 ? 0 : performance.now()),
    program: s.program, pace: paceValue(state.settings.pace), paused: state.paused,
    noDisplay: s.noDisplay, noCrystal: s.noCrystal, load: s.load, plant: s.plant ? s.plant.text : '',
    script: script.map((p) => ({ n: p.n, start: p.start, end: p.end })),
  });
  sendButtons();
}

function startText(program) {
  switch (program) {
    case 'motor_openloop':
      return 'lab 1 drives the motor without feedback. Press button 4 (+20 rpm) for about a fifth of a second: RefRPM on the screen shows 20, the flywheel turns and the chart climbs (held longer, the button acts again about 5 times a second). Button 3 sets the reference back to 0. The lab sheet takes you through it.';
    case 'motor_pcontrol':
      return 'lab 2 closes the loop. Press button 5 for a 100 rpm step and watch the output settle on the chart; hold button 1 for a square wave. New here? Begin with lab 1 (open-loop drive).';
    default:
      return 'lab 3: the reference steps between 0 and 50 rpm by itself. Watch a 50 rpm phase; in the next 0 rpm phase press button 1 once (gain +0.1, kP on the screen), and so on, until the output keeps swinging to the end of a phase. New here? Begin with lab 1 (open-loop drive).';
  }
}

function onWorkerMessage(m, loaded) {
  switch (m.type) {
    case 'ready':
      // The worker's steps, on the page's clock.
      for (const [name, at] of Object.entries(m.marks || {})) performance.mark(`twin:worker-${name}`, { startTime: at - performance.timeOrigin });
      performance.mark('twin:ready');
      state.loaded = true;
      state.header = m.header;
      state.palette = m.palette;
      state.glassDirty = true;
      loaded(true);
      break;
    case 'slice':
      onSlice(m);
      break;
    case 'plant':
      state.plantInForce = m.text;
      break;
    case 'presses':
      state.presses = m.presses;
      showButtons();
      reportMissedPresses();
      announceReads();
      break;
    case 'reached': {
      state.time = m.now;
      state.paused = true;
      updatePauseButton();
      const resolve = state.waiters.get(m.id);
      state.waiters.delete(m.id);
      if (resolve) resolve(true);
      break;
    }
    case 'text': {
      const resolve = state.waiters.get(m.id);
      state.waiters.delete(m.id);
      if (resolve) resolve(m.title === null ? null : { title: m.title, lines: m.lines });
      break;
    }
    case 'rendered':
      if (state.pngWaiter) { state.pngWaiter(m); state.pngWaiter = null; }
      break;
    case 'stopped':
      onStopped(m.why, m.now);
      break;
    case 'log':
      console.info(`[model] ${m.text}`);
      break;
    default:
      break;
  }
}

function onSlice(m) {
  state.time = m.now;
  state.readouts = m.readouts;
  if (m.glass) {
    state.glass = m.glass;
    state.glassDirty = true;
    state.glassTextStale = true;
    if (state.firstPicture === null && m.glass.some((v) => v !== 0)) {
      state.firstPicture = performance.now() - state.resetAt;
      performance.mark('twin:first-picture', { detail: { virtual_s: m.now / 1e9 } });
    }
  }
  if (m.rows) {
    state.trace.push(m.rows);
    state.traceRows += m.points.length / 4;
    while (state.traceRows > TRACE_MAX_ROWS && state.trace.length > 1) {
      const dropped = state.trace.shift().split('\n').length - 1;
      state.traceRows -= dropped;
      state.traceDropped += dropped;
    }
  }
  const p = m.points;
  if (p.length && !state.firstPassSeen) {
    state.firstPassSeen = true;
    // A reference button held as the board starts makes the first command
    // positive; the drive then stays off until a command of zero or less.
    if (p[1] > 0) {
      $('button-status').textContent = 'A button was held as the board started, so the first command was not zero, and the firmware leaves '
        + 'the bridge off until a command of zero or less (a real board does the same): the motor stays still. Press 3 (reference 0) once, then go on.';
    }
  }
  if (p.length) {
    const [t, ref, out, duty] = state.plot;
    for (let i = 0; i < p.length; i += 4) {
      t.push(p[i]); ref.push(p[i + 1]); out.push(p[i + 2]); duty.push(p[i + 3]);
    }
    const from = t[t.length - 1] - PLOT_WINDOW_S;
    let cut = 0;
    while (cut < t.length && t[cut] < from) ++cut;
    if (cut > 0) for (const a of state.plot) a.splice(0, cut);
    state.plotDirty = true;
  }
  const now = performance.now();
  state.paceSamples.push([now, m.now]);
  while (state.paceSamples.length > 2 && now - state.paceSamples[0][0] > 2000) state.paceSamples.shift();
}

function onStopped(why, atNs) {
  state.stopped = why;
  if (atNs !== undefined) state.time = atNs;
  showMessage(`The board stopped at ${(state.time / 1e9).toFixed(3)} s: ${why}`, true);
  for (const resolve of state.waiters.values()) resolve(false);
  state.waiters.clear();
}

// ---- Buttons ---------------------------------------------------------------

function heldMask() { return state.held.pointer | state.held.key | state.held.script; }

// A button is lit while held on the page (or by a replayed session); its
// dot while the firmware has read it pressed during the present press.
function showButtons() {
  const mask = heldMask() | state.scriptHeld;
  for (let n = 1; n <= 5; ++n) {
    const held = (mask & (1 << (n - 1))) !== 0;
    const seen = seenNow(n);
    const b = $(`button-${n}`);
    b.classList.toggle('held', held);
    b.classList.toggle('seen', seen);
    b.setAttribute('aria-pressed', String(held));
    const cap = document.querySelector(`#caps .cap[data-button="${n}"]`);
    cap.classList.toggle('held', held);
    cap.classList.toggle('seen', seen);
  }
}

function seenNow(n) {
  for (let i = state.presses.length - 1; i >= 0; --i) {
    const p = state.presses[i];
    if (p.n === n) return p.end === null && p.reads > 0;
  }
  return false;
}

// A press that ended before the firmware looked is lost: say so, once.
function reportMissedPresses() {
  const program = PROGRAMS[state.applied.program];
  for (; state.missedReported < state.presses.length; ++state.missedReported) {
    const p = state.presses[state.missedReported];
    if (p.end === null) break;
    if (p.reads > 0) continue;
    const ms = Math.round((p.end - p.start) / 1e6);
    $('button-status').textContent = `Button ${p.n} was let go after ${ms} ms, before the firmware read it, so it did nothing: `
      + `${state.applied.program} reads its buttons ${program.readEvery}${p.n === 2 || p.n === 4 || program.lab === 3 ? ', and not while its 200 ms button lock runs' : ''}. Hold it a little longer.`;
  }
}

// The dot is not seen by a screen reader: it hears each press the firmware
// read, once, however often the firmware reads it while held.
function announceReads() {
  const fresh = [];
  state.presses.forEach((p, i) => {
    if (p.reads === 0 || p.start < state.tellReadsFrom || state.readsTold.has(i)) return;
    state.readsTold.add(i);
    fresh.push(p.n);
  });
  if (!fresh.length) return;
  const line = document.createElement('span');
  line.textContent = `${fresh.length === 1 ? 'button' : 'buttons'} ${fresh.join(' and ')} read by the firmware`;
  // A new node each time, so the same words for the next press are spoken again.
  $('read-news').replaceChildren(line);
}

function sendButtons() {
  showButtons();
  if (state.worker) state.worker.postMessage({ type: 'buttons', held: heldMask() });
}

function setHeld(source, n, down) {
  const bit = 1 << (n - 1);
  if (down && source !== 'script' && noteShown) showMessage('');
  // Virtual time stands still while paused: a press let go before Resume
  // lasts no time at all, and the firmware never sees it.
  if (down && source !== 'script' && state.paused) {
    $('button-status').textContent = `The run is paused: button ${n} counts only if it is still held when the run goes on (Resume).`;
  }
  state.held[source] = down ? state.held[source] | bit : state.held[source] & ~bit;
  // Letting go of a button a replayed session left held releases it.
  if (!down && (state.scriptHeld & bit)) {
    state.scriptHeld &= ~bit;
    if (state.worker) state.worker.postMessage({ type: 'unscript', n });
  }
  sendButtons();
}

function wirePointer(el, n) {
  const pointers = new Set();
  el.addEventListener('pointerdown', (e) => {
    e.preventDefault();
    pointers.add(e.pointerId);
    try { el.setPointerCapture(e.pointerId); } catch { /* a synthetic pointer has nothing to capture */ }
    setHeld('pointer', n, true);
  });
  const up = (e) => {
    pointers.delete(e.pointerId);
    if (pointers.size === 0) setHeld('pointer', n, false);
  };
  el.addEventListener('pointerup', up);
  el.addEventListener('pointercancel', up);
  el.addEventListener('lostpointercapture', up);
  el.addEventListener('contextmenu', (e) => e.preventDefault());
}

function wireButtons() {
  for (let n = 1; n <= 5; ++n) {
    const b = $(`button-${n}`);
    wirePointer(b, n);
    wirePointer(document.querySelector(`#caps .cap[data-button="${n}"]`), n);
    // Space or Enter on the focused button holds it like a finger.
    b.addEventListener('keydown', (e) => {
      if (e.key !== ' ' && e.key !== 'Enter') return;
      e.preventDefault();
      e.stopPropagation();
      if (!e.repeat) setHeld('key', n, true);
    });
    b.addEventListener('keyup', (e) => {
      if (e.key !== ' ' && e.key !== 'Enter') return;
      e.preventDefault();
      e.stopPropagation();
      setHeld('key', n, false);
    });
    b.addEventListener('blur', () => { if (state.held.key & (1 << (n - 1))) setHeld('key', n, false); });
  }
  // The digits 1-5 are the board's buttons everywhere but where they are
  // typed (a number or text field): in a menu they would otherwise pick an
  // entry (the pace), on a check box they would do nothing.
  const typedInto = (t) => t instanceof HTMLTextAreaElement
    || (t instanceof HTMLInputElement && !['checkbox', 'radio', 'button', 'submit', 'reset', 'file', 'range', 'color'].includes(t.type));
  const key = (e, down) => {
    if (typedInto(e.target)) return;
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    const n = Number(e.key);
    if (!(n >= 1 && n <= 5) || e.key.length !== 1) return;
    e.preventDefault();
    if (down && e.repeat) return;
    setHeld('key', n, down);
  };
  window.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && !$('message').hidden) showMessage('');
    key(e, true);
  }, true);
  window.addEventListener('keyup', (e) => key(e, false), true);
  window.addEventListener('blur', () => { state.held.key = 0; state.held.pointer = 0; sendButtons(); });
}

// ---- Drawing ---------------------------------------------------------------

let glassContext = null;
let glassImage = null;

function drawGlass() {
  if (!state.glassDirty || !state.palette) return;
  state.glassDirty = false;
  const pal = state.palette;
  const d = glassImage.data;
  for (let i = 0; i < state.glass.length; ++i) {
    const level = state.glass[i];
    const c = 3 * (level === 0 ? 1 : 2 + (level >> 4));
    d[4 * i] = pal[c]; d[4 * i + 1] = pal[c + 1]; d[4 * i + 2] = pal[c + 2]; d[4 * i + 3] = 255;
  }
  glassContext.putImageData(glassImage, 0, 0);
}

// The screen's text on the page, for screen readers and a quick look:
// about once a second while running, at once when paused.
function updateGlassText(now) {
  if (!state.glassTextStale || state.glassTextBusy || !state.loaded) return;
  if (!state.paused && now - state.glassTextAt < GLASS_TEXT_EVERY_MS) return;
  state.glassTextStale = false;
  state.glassTextBusy = true;
  state.glassTextAt = now;
  handle.glassText().then((t) => {
    state.glassTextBusy = false;
    if (!t) return;
    const lit = state.glass.some((v) => v !== 0);
    $('glass-text').textContent = lit ? `Screen: ${[t.title, ...t.lines].filter(Boolean).join(' · ')}` : 'Screen: dark';
  });
}

const fmt = (v, digits = 1) => (v === undefined || v === null ? '–' : Number(v).toFixed(digits));

function drawReadouts() {
  $('r-time').textContent = `${(state.time / 1e9).toFixed(3)} s`;
  const r = state.readouts;
  if (r) {
    $('r-reference').textContent = `${r[1]} rpm`;
    $('r-output').textContent = `${fmt(r[2])} rpm`;
    $('r-motor').textContent = `${fmt(r[3], 0)} rpm`;
    $('r-angle').textContent = `${fmt(r[10])}° (${fmt(r[10] / 360, 2)} turns)`;
    $('r-encoder').textContent = String(r[4]);
    $('r-fin').textContent = `${fmt(r[5] * 100)} %`;
    $('r-rin').textContent = `${fmt(r[6] * 100)} %`;
    const unit = PROGRAMS[state.applied.program].kpUnit;
    $('r-kprop').textContent = `${fmt(r[7], 3)}${unit ? ` ${unit}` : ''}`;
    $('r-error').textContent = `${fmt(r[8])} rpm`;
    $('r-u').textContent = `${fmt(r[9])} ${PROGRAMS[state.applied.program].uUnit}`;
    drawBoard(r);
  }
  const s = state.paceSamples;
  if (s.length >= 2 && !state.paused) {
    const [w0, v0] = s[0];
    const [w1, v1] = s[s.length - 1];
    const pace = w1 > w0 ? (v1 - v0) / 1e6 / (w1 - w0) : 0;
    $('r-pace').textContent = `${pace.toFixed(pace < 10 ? 2 : 0)}× real time`;
  } else {
    $('r-pace').textContent = state.paused ? 'paused' : '–';
  }
}

function drawBoard(r) {
  const angle = r[10];
  $('flywheel').setAttribute('transform', `rotate(${angle.toFixed(3)} 0 0)`);
  $('angle-value').textContent = `${fmt(((angle % 360) + 360) % 360, 0)}°`;
  const motor = Math.max(-GAUGE_FULL_RPM, Math.min(GAUGE_FULL_RPM, r[3]));
  $('gauge-needle').setAttribute('transform', `rotate(${(90 * motor / GAUGE_FULL_RPM).toFixed(2)})`);
  $('gauge-value').textContent = `${fmt(r[3], 0)} rpm`;
  const [fin, rin] = [r[5], r[6]];
  $('fin-glow').setAttribute('opacity', fin.toFixed(3));
  $('rin-glow').setAttribute('opacity', rin.toFixed(3));
  $('fin-duty').textContent = `${fmt(fin * 100, 0)} %`;
  $('rin-duty').textContent = `${fmt(rin * 100, 0)} %`;
  $('direction').textContent = fin > rin ? '→ forward' : rin > fin ? '← reverse' : 'no drive';
  for (let n = 1; n <= 4; ++n) $(`led-${n}`).classList.toggle('on', (r[11] & (1 << (n - 1))) !== 0);
}

let plot = null;
function makePlot() {
  const el = $('plot');
  const width = () => Math.max(240, el.clientWidth);
  const height = () => (window.innerWidth < 600 ? 200 : 260);
  plot = new window.uPlot({
    width: width(),
    height: height(),
    scales: { x: { time: false }, rpm: {}, duty: { range: [-100, 100] } },
    axes: [
      { label: 'virtual time (s)' },
      { scale: 'rpm', label: 'speed (rpm)' },
      { scale: 'duty', side: 1, label: 'duty (%)', grid: { show: false } },
    ],
    series: [
      { label: 't (s)', value: (u, v) => (v === null ? '–' : v.toFixed(2)) },
      { label: 'reference', scale: 'rpm', stroke: '#d9480f', width: 1.5 },
      { label: 'output', scale: 'rpm', stroke: '#1f6feb', width: 1.5 },
      { label: 'duty FIN − RIN', scale: 'duty', stroke: '#8a8f98', width: 1 },
    ],
    // A drag zooms; the zoom then stays while the run goes on.
    hooks: { setSelect: [(u) => { if (u.select.width > 0) setZoomed(true); }] },
  }, state.plot, el);
  plot.over.addEventListener('dblclick', () => setZoomed(false));
  new ResizeObserver(() => plot.setSize({ width: width(), height: height() })).observe(el);
}

function setZoomed(z) {
  state.zoomed = z;
  $('follow').hidden = !z;
  if (!z) state.plotDirty = true;
}

// Faster than real time, the page draws at most every DRAW_EVERY_MS: the
// worker needs the machine more than the eye needs 60 pictures a second of
// a flywheel turning hundreds of times too fast to follow. At real time,
// or paused, every frame follows the model.
const DRAW_EVERY_MS = 50;
let drawnAt = -Infinity;

function frame(now) {
  state.frames.push(now);
  while (state.frames.length && now - state.frames[0] > 1000) state.frames.shift();
  const fast = !state.paused && paceValue(state.settings.pace) > 1;
  if (!fast || now - drawnAt >= DRAW_EVERY_MS) {
    drawnAt = now;
    drawGlass();
    drawReadouts();
    if (state.plotDirty && plot) {
      state.plotDirty = false;
      plot.setData(state.plot, !state.zoomed);
    }
  }
  updateGlassText(now);
  // The rest of the page once the first picture is on the glass (and
  // painted), or once the run has stopped without one.
  if (!completed && ((state.firstPicture !== null && !state.glassDirty) || state.stopped)) setTimeout(completePage);
  requestAnimationFrame(frame);
}

// The chart and the lab panel wait until the glass shows the firmware's
// first picture: their scripts cost the page's thread more than the glass
// does. Without them the board still runs.
let completed = false;
let labLoaded;
const labPanel = new Promise((resolve) => { labLoaded = resolve; });
async function completePage() {
  if (completed) return;
  completed = true;
  if (await addScript('uplot.js')) makePlot();
  await addScript('lab.js');
  labLoaded();
}

// Resolves once the site's script has run (true) or failed to load (false).
function addScript(src) {
  return new Promise((resolve) => {
    const script = document.createElement('script');
    script.src = src;
    script.onload = () => resolve(true);
    script.onerror = () => resolve(false);
    document.head.append(script);
  });
}

// ---- Controls --------------------------------------------------------------

// The screen's text is announced when the run pauses, not at every redraw.
function updatePauseButton() {
  $('pause').textContent = state.paused ? 'Resume' : 'Pause';
  $('glass-text').setAttribute('aria-live', state.paused ? 'polite' : 'off');
}

function setPaused(p) {
  state.paused = p;
  updatePauseButton();
  state.worker?.postMessage({ type: 'pause', paused: p });
}

// A session worth keeping: something was pressed, or it ran a while.
function worthKeeping() { return state.presses.length > 0 || state.time > 5e9; }

function wireControls() {
  const s = state.settings;
  syncControls();
  $('pace').value = s.pace;

  $('program').addEventListener('change', () => {
    const before = { settings: { ...state.applied }, session: { at: state.time, presses: state.presses.map((p) => ({ ...p })) } };
    const keep = worthKeeping();
    s.program = $('program').value;
    startSession();
    if (keep) {
      const count = before.session.presses.length;
      showMessage(`Switched to ${s.program}: a fresh run. The ${before.settings.program} run (${(before.session.at / 1e9).toFixed(1)} s, `
        + `${count} ${count === 1 ? 'press' : 'presses'}) was set aside.`, false, {
        label: 'Bring it back',
        run: () => {
          Object.assign(s, before.settings);
          syncControls();
          startSession(before.session);
        },
      });
    }
  });
  $('reset').addEventListener('click', () => { showMessage(''); startSession(); });
  $('apply').addEventListener('click', () => { showMessage(''); startSession(); });
  $('pause').addEventListener('click', () => setPaused(!state.paused));
  $('pace').addEventListener('change', () => {
    s.pace = $('pace').value;
    writeAddress();
    state.worker?.postMessage({ type: 'pace', pace: paceValue(s.pace) });
    state.paceSamples = [];
  });
  $('load').addEventListener('change', () => {
    const v = Number($('load').value);
    if ($('load').value !== '' && Number.isFinite(v) && v >= 0 && v <= MAX_LOAD_NM) {
      s.load = v;
    } else {
      $('load').value = String(s.load);
      showMessage(`A load torque must be between 0 and ${MAX_LOAD_NM} N m: kept ${s.load} N m.`);
    }
    showPending();
  });
  $('no-display').addEventListener('change', () => { s.noDisplay = $('no-display').checked; showPending(); });
  $('no-crystal').addEventListener('change', () => { s.noCrystal = $('no-crystal').checked; showPending(); });

  $('plant').addEventListener('change', async () => {
    const file = $('plant').files[0];
    if (!file) return;
    setPlant(await file.text(), file.name);
  });
  $('plant-clear').addEventListener('click', () => {
    $('plant').value = '';
    setPlant(null);
  });
  // Named as the replay command names it (--plant NAME), so the command runs as shown.
  $('download-plant').addEventListener('click', () => download(state.applied.plant ? state.applied.plant.name : 'plant.toml',
    new Blob([state.plantInForce || ''], { type: 'text/plain' })));
  $('download-trace').addEventListener('click', () => download(`${state.applied.program}-trace.csv`, new Blob([traceText()], { type: 'text/csv' })));
  $('download-glass').addEventListener('click', async () => download(`${state.applied.program}-glass.png`, await glassPng()));
  $('show-replay').addEventListener('click', () => showInBox(currentReplay(), 'replay'));
  // The box's Copy copies what the box shows: the replay command, or the
  // link when the clipboard refused it.
  $('copy-replay').addEventListener('click', () => {
    const link = $('replay-box').dataset.what === 'link';
    copy($('replay').textContent, link ? 'Link copied.' : 'Replay command copied.', link ? 'link' : 'replay');
  });
  $('copy-link').addEventListener('click', () => copy(shareLink(), `Link copied: it replays this run to ${(state.time / 1e9).toFixed(3)} s and pauses there.`, 'link'));
  $('follow').addEventListener('click', () => setZoomed(false));
  $('message').querySelector('.close').addEventListener('click', () => showMessage(''));
}

// The plant for the next reset; its packed form for links follows shortly.
function setPlant(text, name = 'plant.toml') {
  const plant = text === null ? null : { name, text, code: '' };
  state.settings.plant = plant;
  showPending();
  if (plant) packText(text).then((code) => { plant.code = code; });
}

function syncControls() {
  const s = state.settings;
  $('program').value = s.program;
  $('load').value = String(s.load);
  $('no-display').checked = s.noDisplay;
  $('no-crystal').checked = s.noCrystal;
  if (!s.plant) $('plant').value = '';
}

function showInBox(text, what) {
  $('replay-box').hidden = false;
  $('replay-box').dataset.what = what;
  $('replay').textContent = text;
  $('replay-title').textContent = what === 'link' ? 'Link to this run' : 'Replay on the native twin';
}

async function copy(text, done, what) {
  try {
    await navigator.clipboard.writeText(text);
    $('copied').textContent = done;
  } catch {
    // No clipboard (a page not served over https, or refused): show it,
    // selected, to copy by hand.
    showInBox(text, what);
    getSelection().selectAllChildren($('replay'));
    $('copied').textContent = 'The browser did not let the page copy: copy it from the box above.';
  }
}

function download(name, blob) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = name;
  a.click();
  setTimeout(() => URL.revokeObjectURL(a.href), 10000);
}

function traceText() { return state.header + state.trace.join(''); }

function currentReplay() {
  return replayCommand(state.applied, state.presses, state.time);
}

// The glass as the twin tool's --screen picture (same size, same colours).
function glassPng() {
  return new Promise((resolve) => {
    state.pngWaiter = (m) => {
      const canvas = document.createElement('canvas');
      canvas.width = m.width;
      canvas.height = m.height;
      const ctx = canvas.getContext('2d');
      const img = ctx.createImageData(m.width, m.height);
      const pal = state.palette;
      for (let i = 0; i < m.index.length; ++i) {
        const c = 3 * m.index[i];
        img.data[4 * i] = pal[c]; img.data[4 * i + 1] = pal[c + 1]; img.data[4 * i + 2] = pal[c + 2]; img.data[4 * i + 3] = 255;
      }
      ctx.putImageData(img, 0, 0);
      canvas.toBlob(resolve, 'image/png');
    };
    state.worker.postMessage({ type: 'render', glass: state.glass });
  });
}

// ---- Scripting handle ------------------------------------------------------

// Runs as fast as it goes to a virtual time (ns), then pauses; false if the
// run stopped or was reset before.
function runTo(target) {
  if (state.stopped) return Promise.resolve(false);
  const id = state.nextId++;
  state.paused = false;
  updatePauseButton();
  return new Promise((resolve) => {
    state.waiters.set(id, resolve);
    state.worker.postMessage({ type: 'runUntil', target, id });
  });
}

function checkButton(n) {
  if (!Number.isInteger(n) || n < 1 || n > 5) throw new RangeError(`button ${n}: the board has buttons 1 to 5`);
}

const handle = {
  ready: async () => { await started; return state.ready; },
  // Resolves once a session opened from a link has been replayed to its moment.
  replayed: () => state.replayed,
  program: () => state.applied.program,
  time: () => state.time / 1e9,
  press(n) { checkButton(n); setHeld('script', n, true); },
  release(n) { checkButton(n); setHeld('script', n, false); },
  runUntil(secs) {
    if (!(Number.isFinite(secs) && secs >= 0)) return Promise.reject(new RangeError(`runUntil(${secs})`));
    return runTo(Math.round(secs * 1e9));
  },
  pause: () => setPaused(true),
  resume: () => setPaused(false),
  setPace(p) {
    const v = String(p);
    if (!PACES.includes(v)) throw new RangeError(`pace ${p}: one of ${PACES.join(', ')}`);
    $('pace').value = v;
    $('pace').dispatchEvent(new Event('change'));
  },
  // A fresh power-on with the lab settings as they stand.
  reset() { startSession(); return state.ready; },
  // A plant file's text for the next reset (null: the default plant).
  setPlant: (text, name = 'plant.toml') => setPlant(text, name),
  plant: () => state.plantInForce,
  // The plant file's name in force (null: the model's own) and the one
  // waiting for a reset, if the lab settings hold another.
  plantNames() {
    const name = (p) => (p ? p.name : null);
    const waiting = (state.settings.plant ? state.settings.plant.text : null) !== (state.applied.plant ? state.applied.plant.text : null);
    return { inForce: name(state.applied.plant), waiting: waiting ? name(state.settings.plant) ?? 'the default plant' : undefined };
  },
  trace: traceText,
  // The panel's title and value lines as the glass shows them now.
  glassText() {
    const id = state.nextId++;
    return new Promise((resolve) => {
      state.waiters.set(id, resolve);
      state.worker.postMessage({ type: 'text', id, glass: state.glass });
    });
  },
  glass: () => Uint8Array.from(state.glass),
  glassPng: async () => new Uint8Array(await (await glassPng()).arrayBuffer()),
  readouts: () => {
    const r = state.readouts;
    return r && {
      time_s: r[0], reference_rpm: r[1], output_rpm: r[2], motor_rpm: r[3], encoder_position: r[4],
      fin_duty: r[5], rin_duty: r[6], kprop: r[7], error_rpm: r[8], controller_output: r[9],
      output_angle_deg: r[10], leds: r[11],
    };
  },
  presses: () => state.presses.map((p) => ({ ...p })),
  replayCommand: currentReplay,
  shareLink,
  // The chart's time axis now: [from, to] in virtual seconds.
  chartRange: () => (plot ? [plot.scales.x.min, plot.scales.x.max] : null),
  stopped: () => state.stopped,
  frameRate: () => state.frames.length,
  firstPictureMs: () => state.firstPicture,
};
// The lab tools are the lab panel's (lab.js, which replaces these); until
// it has come, a call waits for it.
for (const name of ['zieglerNichols', 'staticCurve', 'fitPlant']) {
  const waiting = async (...args) => {
    await labPanel;
    if (handle[name] === waiting) throw new Error('the lab panel did not load');
    return handle[name](...args);
  };
  handle[name] = waiting;
}
window.twin = handle;

// ---- Start -----------------------------------------------------------------

let begin;
const started = new Promise((resolve) => { begin = resolve; });

performance.mark('twin:script');
(async () => {
  glassContext = $('glass').getContext('2d');
  glassImage = glassContext.createImageData(GLASS_W, GLASS_H);
  const opened = await readAddress(location.search);
  state.settings = opened.settings;
  startSession(opened.session, opened.problems.join(' '));
  wireButtons();
  wireControls();
  setZoomed(false);
  updatePauseButton();
  if (opened.problems.length) showMessage(opened.problems.join(' '));
  begin();
  requestAnimationFrame(frame);
  // Whatever happens to the model, the page is complete after a while.
  setTimeout(completePage, PAGE_COMPLETE_MS);
})();
