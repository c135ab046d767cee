'use strict';
// The page's storage from its former address (carryStored), as the native side hands it over.
const test = require('node:test');
const assert = require('node:assert/strict');
const { makePage } = require('./harness.js');

function carry(p, values, defaults) {
  p.window.__values = values;
  p.window.__defaults = defaults;
  return p.run('carryStored(localStorage, __values, __defaults)');
}

test('carried values fill only what the present storage lacks', () => {
  const p = makePage();
  const ls = p.window.localStorage;
  ls.setItem('vt.ai', '{"url":"https://new.example/"}');
  // What the page found unset as it started, then wrote back as its defaults.
  assert.deepEqual(Array.from(p.run('unsetKeys(localStorage)')), ['vt.settings', 'vt.requests']);
  const defaults = { 'vt.settings': '{"range":6}', 'vt.requests': '[]' };
  ls.setItem('vt.settings', '{"range":4}');       // the DJ changed it since: newer, kept
  ls.setItem('vt.requests', '[]');                // the page's own default: counts as none
  const wrote = carry(p, {
    'vt.settings': '{"range":12,"size":"big"}',
    'vt.ai': '{"url":"https://sim.example/","key":"k"}',
    'vt.requests': '[{"text":"Beyoncé 🎧"}]',
    'vt.sim.1z141z3': '{"gk":"a"}',
    'vt.libStored': '17',                          // not the page's to take back
    'vt.sim.NOPE': '{}',
    'other': 'x',
    'vt.sim.abc': 42,                              // not text
  }, defaults);
  assert.equal(wrote, 2);
  assert.equal(ls.getItem('vt.settings'), '{"range":4}');
  assert.equal(ls.getItem('vt.ai'), '{"url":"https://new.example/"}');  // set before the start
  assert.equal(ls.getItem('vt.requests'), '[{"text":"Beyoncé 🎧"}]');
  assert.equal(ls.getItem('vt.sim.1z141z3'), '{"gk":"a"}');
  for (const k of ['vt.libStored', 'vt.sim.NOPE', 'other', 'vt.sim.abc']) assert.equal(ls.getItem(k), null, k);

  // The same again writes nothing: the page does not start over a second time.
  assert.equal(carry(p, { 'vt.requests': '[{"text":"Beyoncé 🎧"}]', 'vt.ai': '{}' }, defaults), 0);
  // A requests list the DJ has begun here is not replaced; without defaults an empty list is a
  // value like any other.
  ls.setItem('vt.requests', '[{"text":"Yeah!"}]');
  assert.equal(carry(p, { 'vt.requests': '[{"text":"Get Low"}]' }, defaults), 0);
  assert.equal(ls.getItem('vt.requests'), '[{"text":"Yeah!"}]');
  ls.setItem('vt.requests', '[]');
  assert.equal(carry(p, { 'vt.requests': '[{"text":"Get Low"}]' }), 0);
  // Nothing usable: nothing written, nothing thrown.
  for (const v of [null, undefined, 'text', 7]) assert.equal(carry(p, v), 0);
});

test('a full storage lets answers go but not the settings', () => {
  const p = makePage();
  const ls = p.window.localStorage;
  const order = [];
  const setItem = ls.setItem;
  // Room for two values only.
  ls.setItem = (k, v) => {
    order.push(k);
    if (ls.size >= 2) throw new Error('QuotaExceededError');
    setItem(k, v);
  };
  const values = { 'vt.sim.a': '{}', 'vt.sim.b': '{}', 'vt.settings': '{}', 'vt.requests': '[1]' };
  assert.equal(carry(p, values), 2);
  // Settings and requests first, so the cache is what did not fit.
  assert.deepEqual(order.slice(0, 2).sort(), ['vt.requests', 'vt.settings']);
  assert.equal(ls.getItem('vt.sim.a'), null);

  const q = makePage();
  q.window.localStorage.setItem = () => { throw new Error('QuotaExceededError'); };
  // A setting that could not be stored: the page does not confirm, so it is offered again.
  assert.equal(carry(q, { 'vt.settings': '{}', 'vt.sim.a': '{}' }), -1);
  assert.equal(carry(q, { 'vt.sim.a': '{}' }), 0);
});
