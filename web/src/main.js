// The page: the board's glass, buttons, readouts, plot and lab controls,
// around a model that runs in a worker (worker.js). window.twin is the
// scripting handle for tests and for users automating an experiment.
import uPlot from 'uplot';
import { PROGRAMS, PACES, DEFAULTS, MAX_LOAD_NM, DOC_PAGES, replayCommand } from './session.js';

const $ = (id) => document.getElementById(id);
const GLASS_W = 128;
const GLASS_H = 64;
const PLOT_WINDOW_S = 20;
const TRACE_MAX_ROWS = 500000;  // the download keeps the newest rows beyond this

const state = {
  settings: { ...DEFAULTS },
  worker: null,
  generation: 0,      // bumps at every reset, so stale worker messages are dropped
  ready: null,        // promise of the model having loaded
  time: 0,            // virtual ns
  readouts: null,
  glass: new Uint8Array(GLASS_W * GLASS_H),
  glassDirty: true,
  palette: null,
  header: '',
  trace: [],          // CSV chunks
  traceRows: 0,
  traceDropped: 0,
  plot: [[], [], [], []],
  plotDirty: false,
  presses: [],
  held: { pointer: 0, key: 0, script: 0 },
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

function showMessage(text, fault = false) {
  const m = $('message');
  if (!text) { m.hidden = true; return; }
  m.hidden = false;
  m.textContent = text;
  m.classList.toggle('fault', fault);
}
const notices = [];
function notice(text) {
  notices.push(text);
  showMessage(notices.join(' '));
}

// ---- Settings from the address and the controls ----------------------------

function readAddress() {
  const q = new URLSearchParams(location.search);
  const s = { ...DEFAULTS };
  if (q.has('program')) {
    const p = q.get('program');
    if (PROGRAMS[p]) s.program = p;
    else notice(`Unknown program "${p}" in the address: showing ${DEFAULTS.program}.`);
  }
  if (q.has('pace')) {
    const p = q.get('pace');
    if (PACES.includes(p)) s.pace = p;
    else notice(`Pace "${p}" in the address is not one of ${PACES.join(', ')}: using ${DEFAULTS.pace}.`);
  }
  if (q.has('load')) {
    const v = Number(q.get('load'));
    if (q.get('load') !== '' && Number.isFinite(v) && v >= 0 && v <= MAX_LOAD_NM) s.load = v;
    else notice(`Load "${q.get('load')}" in the address is outside 0..${MAX_LOAD_NM} N m: using ${DEFAULTS.load}.`);
  }
  for (const [key, name] of [['noDisplay', 'no-display'], ['noCrystal', 'no-crystal']]) {
    if (!q.has(name)) continue;
    const v = q.get(name);
    if (v === '1' || v === 'true' || v === '') s[key] = true;
    else if (v === '0' || v === 'false') s[key] = false;
    else notice(`"${name}=${v}" in the address is neither 0 nor 1: left off.`);
  }
  return s;
}

function writeAddress() {
  const s = state.settings;
  const q = new URLSearchParams();
  q.set('program', s.program);
  if (s.pace !== DEFAULTS.pace) q.set('pace', s.pace);
  if (s.load !== DEFAULTS.load) q.set('load', String(s.load));
  if (s.noDisplay) q.set('no-display', '1');
  if (s.noCrystal) q.set('no-crystal', '1');
  history.replaceState(null, '', `${location.pathname}?${q}`);
}

function paceValue(p) { return p === 'max' ? Infinity : Number(p); }

// ---- The model -------------------------------------------------------------

function reset() {
  if (state.worker) state.worker.terminate();
  for (const resolve of state.waiters.values()) resolve(false);
  state.waiters.clear();
  const gen = ++state.generation;
  Object.assign(state, {
    time: 0, readouts: null, glassDirty: true, trace: [], traceRows: 0, traceDropped: 0,
    plot: [[], [], [], []], plotDirty: true, presses: [], stopped: null, paceSamples: [],
    firstPicture: null, resetAt: performance.now(),
  });
  state.glass.fill(0);
  const s = state.settings;
  document.body.classList.toggle('open-loop', !PROGRAMS[s.program].closedLoop);
  PROGRAMS[s.program].buttons.forEach((label, i) => {
    $(`button-${i + 1}`).querySelector('.label').textContent = label;
    $(`button-${i + 1}`).title = label;
  });
  const sheet = $('lab-sheet');
  sheet.href = PROGRAMS[s.program].sheet;
  sheet.hidden = !DOC_PAGES.includes(PROGRAMS[s.program].sheet);
  $('replay').hidden = true;

  const worker = new Worker('worker.js');
  state.worker = worker;
  let loaded;
  state.ready = new Promise((resolve) => { loaded = resolve; });
  worker.onmessage = (e) => { if (gen === state.generation) onWorkerMessage(e.data, loaded); };
  worker.onerror = (e) => { if (gen === state.generation) onStopped(`the model failed: ${e.message}`); };
  worker.postMessage({
    type: 'start', program: s.program, pace: paceValue(s.pace), paused: state.paused,
    noDisplay: s.noDisplay, noCrystal: s.noCrystal, load: s.load, plant: s.plant ? s.plant.text : '',
  });
  sendButtons();
}

function onWorkerMessage(m, loaded) {
  switch (m.type) {
    case 'ready':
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
      if (resolve) resolve({ title: m.title, lines: m.lines });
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
    if (state.firstPicture === null && m.glass.some((v) => v !== 0)) {
      state.firstPicture = performance.now() - state.resetAt;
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

function sendButtons() {
  const mask = heldMask();
  for (let n = 1; n <= 5; ++n) $(`button-${n}`).classList.toggle('held', (mask & (1 << (n - 1))) !== 0);
  if (state.worker) state.worker.postMessage({ type: 'buttons', held: mask });
}

function setHeld(source, n, down) {
  const bit = 1 << (n - 1);
  state.held[source] = down ? state.held[source] | bit : state.held[source] & ~bit;
  sendButtons();
}

function wireButtons() {
  for (let n = 1; n <= 5; ++n) {
    const b = $(`button-${n}`);
    const pointers = new Set();
    const down = (e) => {
      e.preventDefault();
      pointers.add(e.pointerId);
      try { b.setPointerCapture(e.pointerId); } catch { /* a synthetic pointer has nothing to capture */ }
      setHeld('pointer', n, true);
    };
    const up = (e) => {
      pointers.delete(e.pointerId);
      if (pointers.size === 0) setHeld('pointer', n, false);
    };
    b.addEventListener('pointerdown', down);
    b.addEventListener('pointerup', up);
    b.addEventListener('pointercancel', up);
    b.addEventListener('lostpointercapture', up);
    b.addEventListener('contextmenu', (e) => e.preventDefault());
  }
  const key = (e, down) => {
    if (e.target instanceof HTMLInputElement || e.target instanceof HTMLSelectElement) return;
    const n = Number(e.key);
    if (!(n >= 1 && n <= 5) || e.key.length !== 1) return;
    e.preventDefault();
    if (down && e.repeat) return;
    setHeld('key', n, down);
  };
  window.addEventListener('keydown', (e) => key(e, true));
  window.addEventListener('keyup', (e) => key(e, false));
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

const fmt = (v, digits = 1) => (v === undefined || v === null ? '–' : Number(v).toFixed(digits));

function drawReadouts() {
  $('r-time').textContent = `${(state.time / 1e9).toFixed(3)} s`;
  const r = state.readouts;
  if (r) {
    $('r-reference').textContent = `${r[1]} rpm`;
    $('r-output').textContent = `${fmt(r[2])} rpm`;
    $('r-motor').textContent = `${fmt(r[3], 0)} rpm`;
    $('r-encoder').textContent = String(r[4]);
    $('r-fin').textContent = `${fmt(r[5] * 100)} %`;
    $('r-rin').textContent = `${fmt(r[6] * 100)} %`;
    $('r-kprop').textContent = fmt(r[7], 3);
  }
  const s = state.paceSamples;
  if (s.length >= 2 && !state.paused) {
    const [w0, v0] = s[0];
    const [w1, v1] = s[s.length - 1];
    const pace = w1 > w0 ? (v1 - v0) / 1e6 / (w1 - w0) : 0;
    $('r-pace').textContent = `${pace.toFixed(pace < 10 ? 2 : 0)}x real time`;
  } else {
    $('r-pace').textContent = state.paused ? 'paused' : '–';
  }
}

let plot = null;
function makePlot() {
  const el = $('plot');
  plot = new uPlot({
    width: Math.max(300, el.clientWidth),
    height: 260,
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
  }, state.plot, el);
  new ResizeObserver(() => plot.setSize({ width: Math.max(300, el.clientWidth), height: 260 })).observe(el);
}

function frame(now) {
  state.frames.push(now);
  while (state.frames.length && now - state.frames[0] > 1000) state.frames.shift();
  drawGlass();
  drawReadouts();
  if (state.plotDirty) {
    state.plotDirty = false;
    plot.setData(state.plot);
  }
  requestAnimationFrame(frame);
}

// ---- Controls --------------------------------------------------------------

function updatePauseButton() { $('pause').textContent = state.paused ? 'Resume' : 'Pause'; }

function setPaused(p) {
  state.paused = p;
  updatePauseButton();
  state.worker.postMessage({ type: 'pause', paused: p });
}

function wireControls() {
  const s = state.settings;
  $('program').value = s.program;
  $('pace').value = s.pace;
  $('load').value = String(s.load);
  $('no-display').checked = s.noDisplay;
  $('no-crystal').checked = s.noCrystal;

  $('program').addEventListener('change', () => { s.program = $('program').value; writeAddress(); reset(); });
  $('reset').addEventListener('click', () => reset());
  $('pause').addEventListener('click', () => setPaused(!state.paused));
  $('pace').addEventListener('change', () => {
    s.pace = $('pace').value;
    writeAddress();
    state.worker.postMessage({ type: 'pace', pace: paceValue(s.pace) });
    state.paceSamples = [];
  });
  $('load').addEventListener('change', () => {
    const v = Number($('load').value);
    if ($('load').value !== '' && Number.isFinite(v) && v >= 0 && v <= MAX_LOAD_NM) {
      s.load = v;
      showMessage('');
    } else {
      $('load').value = String(s.load);
      showMessage(`A load torque must be between 0 and ${MAX_LOAD_NM} N m: kept ${s.load} N m.`);
    }
    writeAddress();
  });
  $('no-display').addEventListener('change', () => { s.noDisplay = $('no-display').checked; writeAddress(); });
  $('no-crystal').addEventListener('change', () => { s.noCrystal = $('no-crystal').checked; writeAddress(); });

  $('plant').addEventListener('change', async () => {
    const file = $('plant').files[0];
    if (!file) return;
    s.plant = { name: file.name, text: await file.text() };
    showMessage(`Plant file ${file.name} is used from the next reset.`);
  });
  $('plant-clear').addEventListener('click', () => {
    s.plant = null;
    $('plant').value = '';
    showMessage('The default plant is used from the next reset.');
  });
  $('download-plant').addEventListener('click', () => download('plant.toml', new Blob([state.plantInForce || ''], { type: 'text/plain' })));
  $('download-trace').addEventListener('click', () => download(`${s.program}-trace.csv`, new Blob([traceText()], { type: 'text/csv' })));
  $('download-glass').addEventListener('click', async () => download(`${s.program}-glass.png`, await glassPng()));
  $('show-replay').addEventListener('click', () => {
    $('replay').hidden = false;
    $('replay').textContent = currentReplay();
  });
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
  return replayCommand(state.settings, state.presses, state.time);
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

function checkButton(n) {
  if (!Number.isInteger(n) || n < 1 || n > 5) throw new RangeError(`button ${n}: the board has buttons 1 to 5`);
}

window.twin = {
  ready: () => state.ready,
  program: () => state.settings.program,
  time: () => state.time / 1e9,
  press(n) { checkButton(n); setHeld('script', n, true); },
  release(n) { checkButton(n); setHeld('script', n, false); },
  runUntil(seconds) {
    if (!(Number.isFinite(seconds) && seconds >= 0)) return Promise.reject(new RangeError(`runUntil(${seconds})`));
    if (state.stopped) return Promise.resolve(false);
    const id = state.nextId++;
    const target = Math.round(seconds * 1e9);
    state.paused = false;
    updatePauseButton();
    return new Promise((resolve) => {
      state.waiters.set(id, resolve);
      state.worker.postMessage({ type: 'runUntil', target, id });
    });
  },
  pause: () => setPaused(true),
  resume: () => setPaused(false),
  setPace(p) {
    const v = String(p);
    if (!PACES.includes(v)) throw new RangeError(`pace ${p}: one of ${PACES.join(', ')}`);
    $('pace').value = v;
    $('pace').dispatchEvent(new Event('change'));
  },
  reset() { reset(); return state.ready; },
  // A plant file's text for the next reset (null: the default plant).
  setPlant(text, name = 'plant.toml') { state.settings.plant = text === null ? null : { name, text }; },
  plant: () => state.plantInForce,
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
    };
  },
  replayCommand: currentReplay,
  stopped: () => state.stopped,
  frameRate: () => state.frames.length,
  firstPictureMs: () => state.firstPicture,
};

// ---- Start -----------------------------------------------------------------

state.settings = readAddress();
glassContext = $('glass').getContext('2d');
glassImage = glassContext.createImageData(GLASS_W, GLASS_H);
wireButtons();
wireControls();
makePlot();
updatePauseButton();
writeAddress();
reset();
requestAnimationFrame(frame);
