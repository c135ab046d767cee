'use strict';
// A fake page for the page logic and the similarity patch: the page's own logic.js loaded into a
// vm context whose global is also `window`, with a memory localStorage, recorded draws and
// settable time.
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const ROOT = path.resolve(__dirname, '..', '..');
const LOGIC = fs.readFileSync(path.join(ROOT, 'page', 'logic.js'), 'utf8');
const PATCH = fs.readFileSync(path.join(ROOT, 'src', 'bridge', 'sim_patch.js'), 'utf8');

function memoryStorage() {
  const m = new Map();
  return {
    getItem: (k) => (m.has(k) ? m.get(k) : null),
    setItem: (k, v) => { m.set(k, String(v)); },
    removeItem: (k) => { m.delete(k); },
    get size() { return m.size; },
  };
}

// opts.withLogic (default true), opts.fetch, opts.setTimeout, opts.now (ms) for Date.now inside
// the page.
function makePage(opts = {}) {
  const calls = { drawDj: 0, drawResults: 0, arrived: [] };
  const sandbox = {
    console, Promise, URL, performance,
    setTimeout: opts.setTimeout || setTimeout,
    clearTimeout: opts.clearTimeout || clearTimeout,
    localStorage: memoryStorage(),
    fetch: opts.fetch || (async () => { throw new Error('no network in this test'); }),
  };
  const ctx = vm.createContext(sandbox);
  vm.runInContext('var window = globalThis;', ctx);
  if (opts.withLogic !== false) {
    vm.runInContext(LOGIC, ctx, { filename: 'logic.js' });
    vm.runInContext(`
      function drawDj() { __calls.drawDj++; }
      function drawResults() { __calls.drawResults++; }
      function simArrived(gk) { __calls.arrived.push(gk); }
    `, ctx);
  }
  sandbox.__calls = calls;
  const page = {
    ctx, calls, window: sandbox,
    run: (code) => vm.runInContext(code, ctx),
    patch: () => vm.runInContext(PATCH, ctx, { filename: 'sim_patch.js' }),
    setNow: (ms) => vm.runInContext(`Date.now = function () { return ${ms}; };`, ctx),
  };
  if (opts.now !== undefined) page.setNow(opts.now);
  return page;
}

// Library documents shaped like the native reader's: Serato tags per track.
function track(title, artist, bpm, key, year, genre, extra = {}) {
  const t = { tsng: title, tart: artist, pfil: `${artist} - ${title}.mp3` };
  if (bpm !== undefined && bpm !== null) t.tbpm = String(bpm);
  if (key) t.tkey = key;
  if (year) t.ttyr = String(year);
  if (genre) t.tgen = genre;
  return Object.assign(t, extra);
}

function load(page, tracks, extra = {}) {
  page.window.__doc = Object.assign({ mtime: 1700000000, sawPlays: false, tracks }, extra);
  return page.run('buildLibrary(__doc)');
}

// Waits until the page's pending promises and timers of 0 ms have run.
const settle = () => new Promise((r) => setTimeout(r, 5));

module.exports = { makePage, track, load, settle, ROOT, LOGIC, PATCH };
