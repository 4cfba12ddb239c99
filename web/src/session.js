// What the page knows of the programs, how a session is replayed on the
// native twin tool and how it travels in a link. No DOM here, so node
// tests and the site build can load it.

// Per program: what each push button does, whether holding it repeats the
// action, how often the firmware looks at the buttons, the gain's unit and
// the controller output's.
export const PROGRAMS = {
  motor_openloop: {
    closedLoop: false,
    lab: 1,
    title: 'open-loop drive',
    buttons: ['+1 rpm', '−20 rpm', 'reference 0', '+20 rpm', '−1 rpm'],
    repeats: [true, true, false, true, true],
    repeatNote: 'once a pass while held (about 5 times a second)',
    readEvery: 'once a pass, about every 0.2 s (0.1 s pause plus the screen transfer)',
    kpUnit: '',
    uUnit: '',
    sheet: 'docs/lab1-open-loop.html',
  },
  motor_pcontrol: {
    closedLoop: true,
    lab: 2,
    title: 'P speed control',
    buttons: ['square wave (hold)', '−20 rpm', 'reference 0', '+20 rpm', '100 rpm step'],
    repeats: [false, true, false, true, false],
    repeatNote: 'every 0.2 s while held',
    readEvery: 'once a pass, about every 20 ms',
    kpUnit: '% duty per rpm',
    uUnit: '% duty',
    sheet: 'docs/lab2-p-control.html',
  },
  motor_gaintuning: {
    closedLoop: true,
    lab: 3,
    title: 'ultimate gain',
    buttons: ['gain +0.1', 'holds the gain lock', 'no function', 'holds the gain lock', 'gain −0.1'],
    repeats: [true, false, false, false, true],
    repeatNote: 'every 0.2 s while held',
    readEvery: 'once a pass, about every 20 ms',
    kpUnit: 'rpm per rpm',
    uUnit: 'rpm',
    sheet: 'docs/lab3-ultimate-gain.html',
  },
};

// What the less obvious button labels mean, for their tooltips.
export const BUTTON_HELP = {
  'holds the gain lock': 'Pressing it starts the 200 ms lock that the gain buttons share, so they ignore presses for that time; it changes nothing else.',
  'no function': 'This program does not read this button for anything.',
  'square wave (hold)': 'While held, the reference follows a square wave of +60/−60 rpm (1 s each); let go and it keeps the last value.',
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
  program: 'motor_openloop',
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

// Exact decimal seconds back to nanoseconds; null if it is not one.
export function parseSeconds(text) {
  const m = /^(\d{1,7})(?:\.(\d{1,9}))?$/.exec(text);
  if (!m) return null;
  return Number(m[1]) * 1e9 + Number((m[2] || '').padEnd(9, '0'));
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

// ---- Sessions in a link ----------------------------------------------------
//
// ?program=…&load=…&no-display=1&no-crystal=1&pace=…   the settings
// &plant=<base64url of the deflated file>&plant-name=…  a plant other than the model's own
// &presses=5@1-2.5,3@4                                  the presses, in virtual seconds
// &at=6.2                                               the moment shared: replay to here, then pause

export function encodePresses(presses) {
  return presses
    .filter((p) => p.end === null || p.end > p.start)
    .map((p) => (p.end === null ? `${p.n}@${seconds(p.start)}` : `${p.n}@${seconds(p.start)}-${seconds(p.end)}`))
    .join(',');
}

// The presses of a link, checked: times in order, within the shared
// moment, one press of a button at a time. Throws with what is wrong.
export function decodePresses(text, atNs) {
  if (text === '') return [];
  const presses = text.split(',').map((item) => {
    const m = /^([1-5])@([0-9.]+)(?:-([0-9.]+))?$/.exec(item);
    const start = m && parseSeconds(m[2]);
    const end = m && m[3] !== undefined ? parseSeconds(m[3]) : null;
    if (!m || start === null || (m[3] !== undefined && end === null)) throw new Error(`"${item}" is not a press (N@START or N@START-END)`);
    if (end !== null && end <= start) throw new Error(`press "${item}" ends before it starts`);
    if (start > atNs || (end !== null && end > atNs)) throw new Error(`press "${item}" lies after the moment shared`);
    return { n: Number(m[1]), start, end };
  });
  for (const n of [1, 2, 3, 4, 5]) {
    const own = presses.filter((p) => p.n === n).sort((a, b) => a.start - b.start);
    for (let i = 1; i < own.length; ++i) {
      if (own[i - 1].end === null || own[i - 1].end > own[i].start) throw new Error(`two presses of button ${n} overlap`);
    }
  }
  return presses;
}

export function toBase64Url(bytes) {
  let s = '';
  for (const b of bytes) s += String.fromCharCode(b);
  return btoa(s).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

export function fromBase64Url(text) {
  if (!/^[A-Za-z0-9_-]*$/.test(text)) throw new Error('not base64url');
  const s = atob(text.replace(/-/g, '+').replace(/_/g, '/'));
  return Uint8Array.from(s, (c) => c.charCodeAt(0));
}

async function through(stream, bytes) {
  const out = new Blob([bytes]).stream().pipeThrough(stream);
  return new Uint8Array(await new Response(out).arrayBuffer());
}

// A plant file's text, deflated, for the link.
export async function packText(text) {
  return toBase64Url(await through(new CompressionStream('deflate-raw'), new TextEncoder().encode(text)));
}

export async function unpackText(code) {
  return new TextDecoder('utf-8', { fatal: true }).decode(await through(new DecompressionStream('deflate-raw'), fromBase64Url(code)));
}
