// What the page knows of the programs and how a session is replayed on the
// native twin tool. No DOM here, so node tests can load it.

// Button labels: what each push button does in each program.
export const PROGRAMS = {
  motor_openloop: {
    closedLoop: false,
    buttons: ['+1 rpm', '−20 rpm', 'reference 0', '+20 rpm', '−1 rpm'],
    sheet: 'docs/lab1-open-loop.html',
  },
  motor_pcontrol: {
    closedLoop: true,
    buttons: ['square wave (hold)', '−20 rpm', 'reference 0', '+20 rpm', '100 rpm step'],
    sheet: 'docs/lab2-p-control.html',
  },
  motor_gaintuning: {
    closedLoop: true,
    buttons: ['gain +0.1', 'holds the gain lock', 'no function', 'holds the gain lock', 'gain −0.1'],
    sheet: 'docs/lab3-ultimate-gain.html',
  },
};

export const PACES = ['1', '10', '100', 'max'];

// The twin tool's largest accepted load torque, taken from its source at
// build time.
// eslint-disable-next-line no-undef
export const MAX_LOAD_NM = typeof TWIN_MAX_LOAD_NM === 'number' ? TWIN_MAX_LOAD_NM : 1000;

// The lab guide's pages the site was built with.
// eslint-disable-next-line no-undef
export const DOC_PAGES = typeof TWIN_DOC_PAGES === 'object' ? TWIN_DOC_PAGES : [];

export const DEFAULTS = {
  program: 'motor_pcontrol',
  pace: '1',
  load: 0,
  noDisplay: false,
  noCrystal: false,
  plant: null,  // {name, text} of a plant file, or the model's own figures
};

// Virtual nanoseconds as exact decimal seconds ("1.234", "12").
export function seconds(ns) {
  const whole = Math.floor(ns / 1e9);
  const frac = String(Math.round(ns - whole * 1e9)).padStart(9, '0').replace(/0+$/, '');
  return frac ? `${whole}.${frac}` : String(whole);
}

// The native twin command line that replays a session: the same board
// faults and load, every press at the virtual time the model took it.
export function replayCommand(settings, presses, nowNs) {
  const args = [`build/host/twin/${settings.program}`, '--time', seconds(nowNs)];
  for (const p of presses) {
    if (p.end !== null && p.end <= p.start) continue;
    args.push('--press', p.end === null ? `${p.n}@${seconds(p.start)}` : `${p.n}@${seconds(p.start)}-${seconds(p.end)}`);
  }
  if (settings.noDisplay) args.push('--no-display');
  if (settings.noCrystal) args.push('--no-crystal');
  if (settings.load) args.push('--load', String(settings.load));
  if (settings.plant) args.push('--plant', settings.plant.name);
  return args.join(' ');
}
