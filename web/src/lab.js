// The lab tools in the page: the Ziegler–Nichols experiment, the static
// curve and the plant fit, run by the native tools' C++ compiled to
// WebAssembly in a worker of their own (lab_worker.js), loaded the first
// time one is asked for. Adds zieglerNichols, staticCurve and fitPlant to
// window.twin and fills the page's experiments panel. The page loads it
// after the chart library (window.uPlot).
import { DOC_PAGES } from './session.js';

const $ = (id) => document.getElementById(id);

let worker = null;
let nextId = 1;
const pending = new Map();  // id -> {resolve, reject, onProgress}

function labWorker() {
  if (!worker) {
    worker = new Worker('lab_worker.js');
    worker.onmessage = (e) => {
      const m = e.data;
      const p = pending.get(m.id);
      if (m.type === 'log') { console.info(`[lab] ${m.text}`); return; }
      if (!p) return;
      if (m.type === 'progress') { if (p.onProgress) p.onProgress(m.kind, m.value); return; }
      pending.delete(m.id);
      if (m.type === 'done') p.resolve(m.text);
      else p.reject(new Error(m.why));
    };
    worker.onerror = (e) => {
      for (const p of pending.values()) p.reject(new Error(`the lab module failed: ${e.message}`));
      pending.clear();
      worker = null;
    };
  }
  return worker;
}

function request(kind, options, onProgress) {
  return new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject, onProgress });
    labWorker().postMessage({ id, kind, options });
  });
}

// The native tools' option checks, so the page refuses what they refuse.
function inRange(name, v, lo, hi) {
  if (!(typeof v === 'number' && Number.isFinite(v) && v >= lo && v <= hi)) {
    throw new RangeError(`${name} ${v}: a number from ${lo} to ${hi}`);
  }
  return v;
}

// The tool's --load texts, "NM" from the start or "NM@S" from S seconds into
// each run, checked as the tool checks them; back as "NM@S ..." for the
// module.
function loadSteps(loads, seconds) {
  const texts = typeof loads === 'string' ? [loads] : Array.from(loads);
  const steps = [];
  for (const text of texts) {
    const m = /^([0-9.eE+-]+)(?:@([0-9.eE+-]+))?$/.exec(String(text).trim());
    const nm = m ? Number(m[1]) : NaN;
    const at = m && m[2] !== undefined ? Number(m[2]) : 0;
    if (!Number.isFinite(nm) || !Number.isFinite(at)) throw new RangeError(`load '${text}' is not a torque in N m, or NM@SECONDS`);
    if (nm < 0 || nm > 1000) throw new RangeError('load must lie between 0 and 1000 N m (it opposes the rotation)');
    if (at < 0) throw new RangeError(`load '${text}': the time is negative`);
    const last = steps.length ? steps[steps.length - 1].at : 0;
    if (steps.length && !(at > last)) throw new RangeError(`load ${text} does not come after the change before it: times must rise`);
    if (at >= seconds) throw new RangeError(`load ${text} changes after the run has ended`);
    steps.push({ nm, at });
  }
  return steps.map((x) => `${x.nm}@${x.at}`).join(' ');
}

// As `ziegler_nichols --json [--from F] [--to T] [--seconds S] [--no-display]
// [--load NM[@S] ...] [--plant P]`: the same object. onTrial(verdict) is
// called after each gain's run.
async function zieglerNichols(options = {}) {
  const o = { from: 2.5, to: 5, seconds: 20.5, noDisplay: false, load: [], plant: '', ...options };
  inRange('from', o.from, 0, 100);
  inRange('to', o.to, 0, 100);
  inRange('seconds', o.seconds, 8.5, 1000);
  if (!(o.from < o.to)) throw new RangeError('from must be below to');
  const loads = loadSteps(o.load, o.seconds);
  const text = await request('zieglerNichols', {
    from: o.from, to: o.to, seconds: o.seconds, noDisplay: Boolean(o.noDisplay), loads, plant: o.plant,
  },
    (kind, v) => { if (kind === 'trial' && o.onTrial) o.onTrial(v); });
  return JSON.parse(text);
}

// As `gain_sweep static --csv [--plant P]`: {csv, points: [[duty_pct, output_rpm], ...]}.
async function staticCurve(options = {}) {
  const o = { plant: '', ...options };
  const csv = await request('staticCurve', { plant: o.plant },
    (kind, v) => { if (kind === 'point' && o.onPoint) o.onPoint(v[0], v[1]); });
  const points = csv.trim().split('\n').slice(1).map((l) => l.split(',').map(Number));
  return { csv, points };
}

// A record's drive: {duty} or {reference} in the options, as the tool's
// --step-duty / --step-reference (--coast-...).
function recordDrive(o, what) {
  const duty = o[`${what}Duty`];
  const reference = o[`${what}Reference`];
  if ((duty === undefined) === (reference === undefined)) {
    throw new RangeError(`a ${what} record needs ${what}Duty or ${what}Reference, not both`);
  }
  return duty !== undefined ? [0, inRange(`${what}Duty`, duty, -100, 100)]
    : [1, inRange(`${what}Reference`, reference, -1000, 1000)];
}

// As `plant_fit --no-predict --curve C [--step S --step-duty D | --step-reference R]
// [--coast K --coast-duty D | --coast-reference R] [--hold H]... [--plant P]`:
// the plant file it writes. The names stand for the paths in its first line.
async function fitPlant(curveCsv, stepCsv = '', options = {}) {
  const o = { curveName: 'curve.csv', stepName: 'step.csv', coastName: 'coast.csv', coastCsv: '', hold: [], plant: '', ...options };
  if (typeof curveCsv !== 'string' || !curveCsv.trim()) throw new TypeError('fitPlant needs the static curve as CSV text');
  const [stepKind, stepCommand] = stepCsv ? recordDrive(o, 'step') : [0, 0];
  const [coastKind, coastCommand] = o.coastCsv ? recordDrive(o, 'coast') : [0, 0];
  return request('fitPlant', {
    curveCsv, stepCsv, stepKind, stepCommand, coastCsv: o.coastCsv, coastKind, coastCommand, hold: [...o.hold],
    curveName: o.curveName, stepName: o.stepName, coastName: o.coastName, plant: o.plant,
  });
}

Object.assign(window.twin, { zieglerNichols, staticCurve, fitPlant });

// ---- The panel ---------------------------------------------------------------

// A trace of the page or of the twin tool (time_ms, ..., output_rpm, ...)
// as the fit's record (time_s, output_rpm), as the awk line of the lab
// tools' page makes it; null if the text is no such trace.
export function traceAsRecord(text) {
  const lines = text.trim().split(/\r?\n/);
  const head = lines[0].split(',').map((c) => c.trim());
  const t = head.indexOf('time_ms');
  const y = head.indexOf('output_rpm');
  if (t < 0 || y < 0 || head.includes('time_s')) return null;
  const rows = lines.slice(1).filter((l) => l.trim() && !l.startsWith('#')).map((l) => {
    const c = l.split(',');
    return `${Number(c[t]) / 1000},${(c[y] ?? '').trim()}`;
  });
  return `time_s,output_rpm\n${rows.join('\n')}\n`;
}

function download(name, text) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(new Blob([text], { type: 'text/csv' }));
  a.download = name;
  a.click();
  setTimeout(() => URL.revokeObjectURL(a.href), 10000);
}

const panel = $('experiments');
if (panel) {
  const record = (id, what, placeholder, kindLabel, command) => `
      <label>${what}
        <input id="${id}-file" type="file" accept=".csv,text/csv,text/plain"></label>
      <textarea id="${id}" rows="3" placeholder="${placeholder}" aria-label="${what}, as text"></textarea>` + (kindLabel ? `
      <label>${kindLabel} <select id="${id}-kind"><option value="duty">duty (%)</option>
        <option value="reference" selected>open-loop reference (rpm)</option></select>
        <input id="${id}-command" type="number" value="${command}" step="any" aria-label="${kindLabel}: value"></label>` : '');
  panel.insertAdjacentHTML('beforeend', `
    <h3>Find the ultimate gain <small>(lab 3: ziegler_nichols)</small></h3>
    <div class="experiment-buttons">
      <label>Gain from <input id="zn-from" type="number" value="2.5" step="0.1" min="0" max="100"></label>
      <label>to <input id="zn-to" type="number" value="5" step="0.1" min="0" max="100"></label>
      <label title="As the tool's --no-display: the program runs with nothing on the display's bus"><input id="zn-no-display" type="checkbox"> no display</label>
      <label title="As the tool's --load: a torque on the output shaft from the start of each run">load <input id="zn-load" type="number" value="0" step="0.01" min="0" max="1000"> N m</label>
      <button id="zn-run" type="button">Find the ultimate gain</button>
    </div>
    <p id="zn-status" class="experiment-status" role="status"></p>
    <div id="zn-plot"></div>
    <div id="zn-table"></div>
    <h3>Static curve <small>(lab 1: gain_sweep static)</small></h3>
    <div class="experiment-buttons">
      <button id="static-run" type="button">Static curve</button>
      <button id="static-download" type="button" disabled>Curve (CSV)</button>
    </div>
    <p id="static-status" class="experiment-status" role="status"></p>
    <div id="static-plot"></div>
    <details id="fit-form">
      <summary>Fit the twin to a board <small>(plant_fit)</small></summary>
      <p class="hint">Records as <code>plant_fit</code> reads them (${DOC_PAGES.includes('docs/lab-tools.html')
    ? '<a href="docs/lab-tools.html#fitting-the-twin-to-a-board" target="_blank" rel="noopener">how to record a board ↗</a>'
    : 'see the lab tools\' page'}). A trace of
        <code>motor_openloop</code> (this page's <em>Trace (CSV)</em> or the twin tool's <code>--trace</code>)
        does for a step or a coast-down: its <code>time_ms</code> and <code>output_rpm</code> are taken.</p>
      ${record('fit-curve', 'Static curve (CSV: duty_pct or reference_rpm, output_rpm)', 'duty_pct,output_rpm&#10;…')}
      ${record('fit-step', 'Step response from rest (optional; CSV: time_s, output_rpm)', 'time_s,output_rpm&#10;…', 'The step to', 20)}
      ${record('fit-coast', 'Coast-down to 0 (optional; CSV: time_s, output_rpm)', 'time_s,output_rpm&#10;…', 'Coasting from', 100)}
      <label>Hold figures (optional, comma-separated, as <code>--hold</code>: <code>resistance=5.2 ohm</code>)
        <input id="fit-hold" type="text" placeholder="resistance=5.2 ohm"></label>
      <button id="fit-run" type="button">Fit</button>
      <button id="fit-use" type="button" disabled>Use at the next reset</button>
      <p id="fit-status" class="experiment-status" role="status"></p>
      <pre id="fit-result" hidden></pre>
    </details>`);

  const plots = {};
  const showPlot = (id, opts, data) => {
    if (plots[id]) plots[id].destroy();
    const el = $(id);
    plots[id] = new window.uPlot({ width: Math.max(200, el.clientWidth), height: 220, ...opts }, data, el);
  };
  const busy = (on) => { for (const id of ['zn-run', 'static-run', 'fit-run']) $(id).disabled = on; };
  const plantNow = () => (window.twin.plant && window.twin.plant()) || '';
  // Which plant a run is on, and a plant file chosen but not yet in force.
  const plantSaid = () => {
    const { inForce, waiting } = window.twin.plantNames();
    const on = inForce ? `on ${inForce}` : 'on the default plant';
    return waiting === undefined ? on : `${on}; ${waiting} waits for a reset (Lab settings)`;
  };
  const dots = (stroke) => ({ stroke, fill: stroke, paths: () => null, points: { show: true, size: 7 } });

  $('zn-run').addEventListener('click', async () => {
    const status = (text) => { $('zn-status').textContent = text; };
    busy(true);
    $('zn-table').replaceChildren();
    const noDisplay = $('zn-no-display').checked;
    const load = Number($('zn-load').value);
    const gains = [[], [], []];
    const draw = () => showPlot('zn-plot', {
      scales: { x: { time: false } },
      axes: [{ label: 'gain' }, { label: 'late swing, RMS (rpm)' }],
      series: [{ label: 'gain' }, { label: 'oscillates', ...dots('#d9480f') }, { label: 'settles', ...dots('#1f6feb') }],
    }, gains);
    draw();
    try {
      const result = await zieglerNichols({
        from: Number($('zn-from').value), to: Number($('zn-to').value), noDisplay, load: load > 0 ? [String(load)] : [], plant: plantNow(),
        onTrial(v) {
          // uPlot wants x sorted: insert each trial in place.
          let i = 0;
          while (i < gains[0].length && gains[0][i] < v.gain) ++i;
          gains[0].splice(i, 0, v.gain);
          gains[1].splice(i, 0, v.sustains ? v.late_rms_rpm : null);
          gains[2].splice(i, 0, v.sustains ? null : v.late_rms_rpm);
          draw();
          status(`gain ${v.gain.toFixed(4)}: ${v.sustains ? 'oscillates' : 'settles'}`);
        },
      });
      status(`Ku = ${result.ku.toFixed(3)}, Tu = ${result.tu_s.toFixed(3)} s (${noDisplay ? 'no display' : 'with the display'}${load > 0 ? `, ${load} N m load` : ''}, ${plantSaid()})`);
      // The figures as the lab sheet's table quotes them.
      const rows = result.table.map((r) => `<tr><td>${r.rule}</td><td>${r.kp.toFixed(3)}</td><td>${r.kp_duty_per_rpm.toFixed(3)}</td>`
        + `<td>${r.ti_s ? r.ti_s.toFixed(3) : '–'}</td><td>${r.td_s ? r.td_s.toFixed(3) : '–'}</td></tr>`).join('');
      $('zn-table').innerHTML = '<table><thead><tr><th>rule</th><th>Kp</th><th>Kp (% duty/rpm)</th><th>Ti (s)</th><th>Td (s)</th></tr></thead>'
        + `<tbody>${rows}</tbody></table>`;
    } catch (err) {
      status(`No ultimate gain: ${err.message}`);
    } finally {
      busy(false);
    }
  });

  let curveCsv = '';
  $('static-run').addEventListener('click', async () => {
    const status = (text) => { $('static-status').textContent = text; };
    busy(true);
    $('static-download').disabled = true;
    const curve = [[], []];
    const draw = () => showPlot('static-plot', {
      scales: { x: { time: false } },
      axes: [{ label: 'duty (%)' }, { label: 'output speed (rpm)' }],
      series: [{ label: 'duty' }, { label: 'output', stroke: '#1f6feb', width: 1.5, points: { show: true } }],
    }, curve);
    try {
      const { csv } = await staticCurve({
        plant: plantNow(),
        onPoint(d, y) { curve[0].push(d); curve[1].push(y); draw(); status(`${d} % duty: ${y.toFixed(2)} rpm`); },
      });
      curveCsv = csv;
      $('fit-curve').value = csv;
      $('static-download').disabled = false;
      status(`Static curve done (${plantSaid()}); it is in the fit form below as well.`);
    } catch (err) {
      status(`The static curve failed: ${err.message}`);
    } finally {
      busy(false);
    }
  });
  $('static-download').addEventListener('click', () => download('static-curve.csv', curveCsv));

  for (const id of ['fit-curve', 'fit-step', 'fit-coast']) {
    $(`${id}-file`).addEventListener('change', async () => {
      const f = $(`${id}-file`).files[0];
      if (f) $(id).value = await f.text();
    });
  }
  let fitted = null;
  $('fit-run').addEventListener('click', async () => {
    const status = (text) => { $('fit-status').textContent = text; };
    busy(true);
    $('fit-use').disabled = true;
    const name = (id, fallback) => ($(`${id}-file`).files[0] ? $(`${id}-file`).files[0].name : fallback);
    const notes = [];
    const recordText = (id, what) => {
      const text = $(id).value.trim();
      const converted = text && traceAsRecord(text);
      if (converted) notes.push(`the ${what} is a trace: its time_ms and output_rpm were taken`);
      return converted || text;
    };
    const options = {
      curveName: name('fit-curve', 'curve.csv'), stepName: name('fit-step', 'step.csv'), coastName: name('fit-coast', 'coast.csv'),
      plant: plantNow(), hold: $('fit-hold').value.split(',').map((h) => h.trim()).filter(Boolean),
    };
    const stepCsv = recordText('fit-step', 'step');
    const coastCsv = recordText('fit-coast', 'coast-down');
    for (const [id, what, text] of [['fit-step', 'step', stepCsv], ['fit-coast', 'coast', coastCsv]]) {
      if (!text) continue;
      options[`${what}${$(`${id}-kind`).value === 'duty' ? 'Duty' : 'Reference'}`] = Number($(`${id}-command`).value);
    }
    if (coastCsv) options.coastCsv = coastCsv;
    status(`Fitting${notes.length ? ` (${notes.join('; ')})` : ''}…`);
    try {
      fitted = await fitPlant($('fit-curve').value, stepCsv, options);
      $('fit-result').hidden = false;
      $('fit-result').textContent = fitted;
      $('fit-use').disabled = false;
      status(`Fitted${notes.length ? ` (${notes.join('; ')})` : ''}.`);
    } catch (err) {
      status(`The fit failed: ${err.message}`);
    } finally {
      busy(false);
    }
  });
  $('fit-use').addEventListener('click', () => {
    window.twin.setPlant(fitted, 'fitted.toml');
    $('fit-status').textContent = 'The fitted plant is used from the next reset (Lab settings: Reset now to apply).';
  });
}
