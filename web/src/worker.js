// Runs one program's model (build/web/<program>.js + .wasm) off the page's
// thread. The model calls twinSlice at the end of every slice; here we
// hand the page what changed and decide, from the pace, when and how far
// the model may run next. A reset is a fresh worker: power-on state.
'use strict';

// Start-up steps, as wall times (ms since the epoch) for the page's timeline.
const marks = { script: performance.timeOrigin + performance.now() };
if (self.twinStarted !== undefined) marks.started = performance.timeOrigin + self.twinStarted;  // the page's prefix ran
const mark = (name) => { marks[name] = performance.timeOrigin + performance.now(); };

// The site's files: relative to this script, or to the address the page
// gave when it started this worker from its own copy of this code.
const siteFile = (name) => new URL(name, self.twinSite || location.href).href;

const SLICE_BUDGET_MS = 12;  // wall time a slice may take before the worker looks at its messages

let model = null;
let held = 0;           // buttons held on the page, bit n-1 for button n
let applied = 0;        // buttons the model has been given
let sliceNow = 0;       // virtual ns of the last slice end
let sliceStart = 0;     // performance.now() when the model was let go
let paused = false;
let pace = 1;           // virtual seconds per wall second; Infinity: as fast as it goes
let anchorWall = 0;     // pace reference points
let anchorVirt = 0;
let runUntil = null;    // {target_ns, id}
let wake = null;        // resolves the slice's wait when a message changes something
let plantSent = false;
let lastError = '';     // the model's last complaint, for a run that aborts
const presses = [];     // {n, start, end|null, reads}: ns; reads = firmware reads that found it pressed
let script = [];        // presses replayed from a shared session: {n, start, end|null}
let scriptCut = 0;      // buttons whose open scripted press the page has let go, bit n-1

// A zero-delay hand-back to the event loop (setTimeout clamps nested calls).
const channel = new MessageChannel();
const yieldQueue = [];
channel.port1.onmessage = () => yieldQueue.shift()();
const nextTask = () => new Promise((resolve) => { yieldQueue.push(resolve); channel.port2.postMessage(0); });
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function reanchor() {
  anchorWall = performance.now();
  anchorVirt = sliceNow;
}

function poke() {
  if (wake) { const w = wake; wake = null; w(); }
}

const rowsText = new TextDecoder();

// points: the chart's new points, four numbers each (time s, reference,
// output, duty FIN - RIN in %).
async function twinSlice(nowNs, readoutsPtr, nReadouts, rowsPtr, rowsLen, pointsPtr, nPoints, glassPtr, glassLen) {
  sliceNow = nowNs;
  const readouts = Array.from(model.HEAPF64.subarray(readoutsPtr >> 3, (readoutsPtr >> 3) + nReadouts));
  const rows = rowsLen > 0 ? rowsText.decode(model.HEAPU8.subarray(rowsPtr, rowsPtr + rowsLen)) : '';
  const points = model.HEAPF64.slice(pointsPtr >> 3, (pointsPtr >> 3) + nPoints);
  const msg = { type: 'slice', now: nowNs, readouts, rows, points };
  if (glassLen > 0) msg.glass = model.HEAPU8.slice(glassPtr, glassPtr + glassLen);
  postMessage(msg);
  if (!plantSent) {
    // The figures in force once the run has started (a plant file is applied by then).
    plantSent = true;
    postMessage({ type: 'plant', text: model.UTF8ToString(model._web_plant_text()) });
  }

  for (;;) {
    if (runUntil) {
      if (nowNs >= runUntil.target) {
        postMessage({ type: 'reached', id: runUntil.id, now: nowNs });
        runUntil = null;
        paused = true;
        continue;
      }
      await nextTask();
      if (runUntil) return letGo(runUntil.target);
      continue;
    }
    if (paused) {
      await new Promise((resolve) => { wake = resolve; });
      continue;
    }
    if (pace === Infinity) {
      await nextTask();
      if (!paused && !runUntil && pace === Infinity) return letGo(Number.MAX_SAFE_INTEGER);
      continue;
    }
    // Slices end on whole milliseconds, so presses land on them too.
    const allowed = Math.floor((anchorVirt + pace * (performance.now() - anchorWall) * 1e6) / 1e6) * 1e6;
    if (allowed > nowNs) {
      await nextTask();
      if (!paused && !runUntil && pace !== Infinity) return letGo(allowed);
      continue;
    }
    // Ahead of the wall clock: wait until a millisecond of virtual time is due.
    const waitMs = Math.max(1, Math.min(50, (nowNs + 1e6 - allowed) / 1e6 / pace));
    await Promise.race([sleep(waitMs), new Promise((resolve) => { wake = resolve; })]);
    wake = null;
  }
}

// A slice ends at the next scripted button change at the latest, so the
// model takes it at the same virtual instant as in the session replayed.
function letGo(targetNs) {
  sliceStart = performance.now();
  for (const p of script) {
    for (const t of [p.start, p.end]) {
      if (t !== null && t > sliceNow && t < targetNs) targetNs = t;
    }
  }
  return targetNs;
}

function scriptMask(t) {
  let mask = 0;
  for (const p of script) {
    const bit = 1 << (p.n - 1);
    if (p.start <= t && (p.end === null ? !(scriptCut & bit) : t < p.end)) mask |= bit;
  }
  return mask;
}

function twinButtons(t) {
  const want = held | scriptMask(t);
  if (want !== applied) {
    for (let n = 1; n <= 5; ++n) {
      const bit = 1 << (n - 1);
      if (!((want ^ applied) & bit)) continue;
      if (want & bit) {
        presses.push({ n, start: t, end: null, reads: 0 });
      } else {
        for (let i = presses.length - 1; i >= 0; --i) {
          if (presses[i].n === n && presses[i].end === null) { presses[i].end = t; break; }
        }
      }
    }
    applied = want;
    postMessage({ type: 'presses', presses });
  }
  return applied;
}

// The firmware read button n and found it pressed: the press was seen.
function twinButtonRead(n) {
  for (let i = presses.length - 1; i >= 0; --i) {
    if (presses[i].n !== n || presses[i].end !== null) continue;
    if (presses[i].reads++ === 0) postMessage({ type: 'presses', presses });
    break;
  }
}

function twinSliceLeft() {
  return SLICE_BUDGET_MS - (performance.now() - sliceStart);
}

// A plant file's figures from the lab module: {figures} or {error}.
async function readPlant(text) {
  importScripts(siteFile('lab_fit.js'));
  // eslint-disable-next-line no-undef
  const lab = await createLabFit({ labProgress() {}, locateFile: siteFile });
  const at = lab.ccall('lab_read_plant', 'number', ['string'], [text]);
  if (at === 0) return { error: lab.UTF8ToString(lab._lab_error()) };
  return { figures: Array.from(lab.HEAPF64.subarray(at >> 3, (at >> 3) + lab._lab_plant_figure_count())) };
}

function twinStopped(why, atNs) {
  postMessage({ type: 'stopped', why, now: atNs });
}

// A program's model, loading or loaded. The page starts this worker first
// thing, with a prefix that names the program and has already asked for
// its .wasm (self.twinProgram, self.twinWasm: a promise of the response);
// the worker compiles it as it arrives and reads the loader script
// meanwhile, long before the page asks for a power-on. A worker started
// otherwise fetches the .wasm when asked ('expect' or 'start').
let loading = null;  // {program, model: promise}
function load(program, wasm = null) {
  if (loading && loading.program === program) return loading.model;
  const model = instantiate(program, wasm || fetch(siteFile(`${program}.wasm`)));
  loading = { program, model };
  return model;
}

async function instantiate(program, wasm) {
  mark('load');
  const url = siteFile(`${program}.wasm`);
  const compiled = WebAssembly.compileStreaming(wasm).catch(
    // A host that sends .wasm with another type: compile it from its bytes.
    () => fetch(url).then((r) => r.arrayBuffer()).then((bytes) => WebAssembly.compile(bytes)))
    .then((module) => { mark('compiled'); return module; });
  compiled.catch(() => {});  // reported through the model's promise
  let failed;
  const failure = new Promise((resolve, reject) => { failed = reject; });
  importScripts(siteFile(`${program}.js`));
  mark('loader');
  // eslint-disable-next-line no-undef
  return Promise.race([failure, createTwin({
    twinSlice, twinButtons, twinButtonRead, twinSliceLeft, twinStopped,
    print: (text) => postMessage({ type: 'log', text }),
    printErr: (text) => {
      if (!text.startsWith('Aborted(')) lastError = text;
      postMessage({ type: 'log', text });
    },
    instantiateWasm(imports, receive) {
      compiled.then((module) => WebAssembly.instantiate(module, imports).then((instance) => receive(instance, module)))
        .catch(failed);
      return {};
    },
  })]);
}

onmessage = async (e) => {
  const m = e.data;
  switch (m.type) {
    case 'expect':
      // Get the model ready while the page sets itself up.
      load(m.program).catch(() => {});
      break;
    case 'start': {
      pace = m.pace;
      paused = m.paused;
      script = m.script || [];
      try {
        model = await load(m.program);
      } catch (err) {
        postMessage({ type: 'stopped', why: `the model did not load: ${err}`, now: 0 });
        return;
      }
      mark('instantiated');
      postMessage({
        type: 'ready',
        marks,
        header: model.UTF8ToString(model._web_trace_header()),
        palette: Array.from(model.HEAPU8.subarray(model._web_palette(), model._web_palette() + 3 * 32)),
      });
      // A plant file is read by the lab module (the models have no TOML
      // reader) and handed over as numbers.
      let figures = 0;
      if (m.plant) {
        const read = await readPlant(m.plant);
        if (read.error !== undefined) {
          postMessage({ type: 'stopped', why: `plant file: ${read.error}`, now: 0 });
          return;
        }
        figures = model._malloc(8 * read.figures.length);
        model.HEAPF64.set(read.figures, figures >> 3);
      }
      reanchor();
      // Virtual time counts from the moment the page gives (ms since the
      // epoch): the page's first run counts from the page's opening, so at
      // real time the model makes up for the page's loading.
      if (m.since !== undefined) anchorWall = Math.min(anchorWall, m.since - performance.timeOrigin);
      // A model that fails at once throws rather than rejects: catch both.
      Promise.resolve()
        .then(() => model.ccall('web_run', null, ['number', 'number', 'number', 'number'],
          [m.noDisplay ? 1 : 0, m.noCrystal ? 1 : 0, m.load, figures], { async: true }))
        .catch((err) => twinStopped(lastError || `the model stopped: ${err}`, sliceNow));
      break;
    }
    case 'render': {
      // The glass as the twin tool draws its pictures; the model only
      // renders here (it does not run), so this is safe while it waits.
      const buffer = model._web_glass_buffer();
      model.HEAPU8.set(m.glass, buffer);
      const out = model._web_render(buffer);
      const u32 = (p) => model.HEAPU8[p] | (model.HEAPU8[p + 1] << 8) | (model.HEAPU8[p + 2] << 16) | (model.HEAPU8[p + 3] << 24);
      const width = u32(out);
      const height = u32(out + 4);
      postMessage({ type: 'rendered', width, height, index: model.HEAPU8.slice(out + 8, out + 8 + width * height) });
      break;
    }
    case 'text': {
      if (!model) { postMessage({ type: 'text', id: m.id, title: null, lines: [] }); break; }
      const buffer = model._web_glass_buffer();
      model.HEAPU8.set(m.glass, buffer);
      const lines = model.UTF8ToString(model._web_glass_text(buffer)).split('\n');
      postMessage({ type: 'text', id: m.id, title: lines[0], lines: lines.slice(1) });
      break;
    }
    case 'buttons':
      held = m.held;
      break;
    case 'unscript':
      // The page let go of a button that a replayed session left held.
      scriptCut |= 1 << (m.n - 1);
      break;
    case 'pace':
      pace = m.pace;
      reanchor();
      poke();
      break;
    case 'pause':
      paused = m.paused;
      if (!paused) reanchor();
      poke();
      break;
    case 'runUntil':
      runUntil = { target: m.target, id: m.id };
      paused = false;
      poke();
      break;
    default:
      break;
  }
};

if (self.twinProgram) load(self.twinProgram, self.twinWasm).catch(() => {});
