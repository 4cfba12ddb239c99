// Runs the lab tools' experiments (lab_zn.js, lab_fit.js: the native tools'
// C++ as WebAssembly) off the page's thread, one request at a time. Each
// module is loaded the first time a request needs it. Progress is posted
// as the C++ reports it; the run itself does not yield.
'use strict';

const modules = {};
let current = null;  // id of the request being run, for its progress

async function labModule(name, factory) {
  if (!modules[name]) {
    importScripts(`${name}.js`);
    modules[name] = await self[factory]({
      labProgress: (kind, json) => postMessage({ type: 'progress', id: current, kind, value: JSON.parse(json) }),
      print: (text) => postMessage({ type: 'log', text }),
      printErr: (text) => postMessage({ type: 'log', text }),
    });
  }
  return modules[name];
}

// Calls an exported function that returns text, or null with the reason in
// lab_error().
function call(lab, fn, types, args) {
  const at = lab.ccall(fn, 'number', types, args);
  if (at === 0) throw new Error(lab.UTF8ToString(lab._lab_error()));
  return lab.UTF8ToString(at);
}

const requests = {
  async zieglerNichols({ from, to, seconds, noDisplay, loads, plant }) {
    const lab = await labModule('lab_zn', 'createLabZn');
    return call(lab, 'lab_ziegler_nichols', ['number', 'number', 'number', 'number', 'string', 'string'],
      [from, to, seconds, noDisplay ? 1 : 0, loads || '', plant || '']);
  },
  async staticCurve({ plant }) {
    const lab = await labModule('lab_zn', 'createLabZn');
    return call(lab, 'lab_static_curve', ['string'], [plant || '']);
  },
  async fitPlant(o) {
    const lab = await labModule('lab_fit', 'createLabFit');
    return call(lab, 'lab_fit_plant',
      ['string', 'string', 'number', 'number', 'string', 'number', 'number', 'string', 'string', 'string', 'string', 'string'],
      [o.curveCsv, o.stepCsv || '', o.stepKind, o.stepCommand, o.coastCsv || '', o.coastKind, o.coastCommand,
        o.hold.join('\n'), o.curveName, o.stepName, o.coastName, o.plant || '']);
  },
};

onmessage = async (e) => {
  const { id, kind, options } = e.data;
  current = id;
  try {
    const text = await requests[kind](options);
    postMessage({ type: 'done', id, text });
  } catch (err) {
    postMessage({ type: 'failed', id, why: err.message || String(err) });
  }
};
