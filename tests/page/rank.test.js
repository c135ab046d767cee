'use strict';
// The similarity patch's next-song ranking against its plain form (rank_reference.js): the same
// songs in the same order with the same fields, whatever the settings.
const test = require('node:test');
const assert = require('node:assert/strict');
const { makePage, load } = require('./harness.js');
const { makeLibrary } = require('../../bench/page/make_library.js');
const REFERENCE = require('./rank_reference.js');

// Ten days after the made-up library's newest song: some songs new, some stale.
const NOW = (1765000000 + 10 * 86400) * 1000;

function rankingPage() {
  const p = makePage({ now: NOW });
  const doc = makeLibrary(4000, 7);
  // Songs the generator never makes: no tempo, no genre, and one that drifts between versions.
  doc.tracks.push({ tsng: 'No Tempo', tart: 'Nova Stone', tgen: 'Hip Hop', tkey: '8A', pfil: 'nt.mp3' });
  doc.tracks.push({ tsng: 'No Genre', tart: 'Jay Rivers', tbpm: '96.00', tkey: 'Am', pfil: 'ng.mp3' });
  doc.tracks.push({ tsng: 'Drifter', tart: 'Luna Knight', tgen: 'Pop', tbpm: '100.00', pfil: 'd1.mp3' });
  doc.tracks.push({ tsng: 'Drifter (Clean)', tart: 'Luna Knight', tgen: 'Pop', tbpm: '108.00', pfil: 'd2.mp3' });
  load(p, doc.tracks, { mtime: doc.mtime, sawPlays: true });
  p.patch();
  p.run(REFERENCE);
  // Every field of a ranked song but the song itself (which points back at its candidate).
  p.run(`function __shown(list) {
    return JSON.stringify(list.map(function (x) {
      return [x.e.gk, x.c, x.artistPenalty, x.t, x.km, x.outBpm, x.like, x.offKey, x.sim, x.why, x.score,
        x.overflow, Object.keys(x).join()];
    }));
  }`);
  return p;
}

// A similarity answer for the song playing: some songs near its tempo by key, artists of its
// neighbours, and titles of songs in the library by their artists (and one by a stranger).
const ANSWER = `(function (e) {
  var near = S.byBpm.filter(function (x) { return Math.abs(x.b - e.b) < 9 && x !== e; });
  var g = [], a = [], s = [];
  for (var i = 0; i < near.length && g.length < 40; i += 7) g.push(near[i].gk);
  for (var j = 3; j < near.length && a.length < 30; j += 11) a.push(near[j].copies[0][1]);
  for (var k = 5; k < near.length && s.length < 20; k += 13) s.push([near[k].copies[0][0], k % 2 ? near[k].copies[0][1] : 'Someone Else']);
  return simIndex({ g: g, a: a, s: s, sc: 'test scene', v: 3 });
})`;

const SETTINGS = [
  { name: 'defaults', set: {} },
  { name: 'narrow window', set: { range: 3 } },
  { name: 'wide window', set: { range: 12 } },
  { name: 'any tempo', set: { anyBpm: true } },
  { name: 'any key', set: { anyKey: true } },
  { name: 'style lock off', set: { anyGenre: true } },
  { name: 'clean only', set: { clean: true } },
  { name: 'clean, any key, lock off', set: { clean: true, anyKey: true, anyGenre: true, range: 4 } },
  { name: 'fresh songs only', set: { oldDays: 30 } },
  { name: 'low similarity bar', set: {}, simOk: 0.2 },
];

test('the ranking matches its plain form under every setting', () => {
  const p = rankingPage();
  // Playing songs across the tempos, plus the odd ones.
  const playing = JSON.parse(p.run(`JSON.stringify([0.05, 0.3, 0.5, 0.7, 0.95]
    .map(function (q) { return S.byBpm[Math.floor(q * S.byBpm.length)].gk })
    .concat(['no tempo|nova stone', 'no genre|jay rivers', 'drifter|luna knight']))`));
  assert.ok(p.run(`S.byKey.has('no tempo|nova stone') && !(S.byKey.get('no tempo|nova stone').b > 0)`));
  assert.ok(p.run(`S.byKey.get('drifter|luna knight').drift`));
  // Decks, tonight and the last artists heard shape the pool the same for both.
  p.run(`S.decks.L = { gk: S.byBpm[100].gk }; S.tonight = new Set([S.byBpm[200].gk, S.byBpm[2000].gk]);
    S.recentArts = S.byBpm[1500].arts.slice(0, 1).concat(S.byBpm[1700].arts.slice(0, 1));`);
  let compared = 0, liked = 0;
  for (const gk of playing) {
    p.window.__gk = gk;
    // Pairs after the song: a few near ones and one far off in tempo and genre.
    p.run(`S.pairs = new Map([[__gk, new Map([[S.byBpm[10].gk, 2.4], [S.byBpm[1990].gk, 1],
      [S.byBpm[2010].gk, 0.5], [S.byBpm[S.byBpm.length - 3].gk, 3]])]]);`);
    for (const withSim of [false, true]) {
      p.run(`SIM.cache = Object.create(null);
        if (${withSim} && S.byKey.get(__gk).b > 0) SIM.cache[__gk] = (${ANSWER})(S.byKey.get(__gk));`);
      for (const s of SETTINGS) {
        p.window.__set = s.set;
        p.run(`S.range = 6; S.anyBpm = false; S.anyKey = false; S.anyGenre = false; S.clean = false;
          S.oldDays = 540; Object.assign(S, __set); window.SIM_OK = ${s.simOk || 0.45};`);
        for (const count of [30, 5000]) {
          const got = p.run(`__shown(keepList(S.byKey.get(__gk), ${count}))`);
          const want = p.run(`__shown(refKeepList(S.byKey.get(__gk), ${count}))`);
          const what = `${gk}, ${withSim ? 'with' : 'without'} an answer, ${s.name}, ${count}`;
          assert.ok(got === want, what);
          if (count === 30) assert.ok(JSON.parse(got).length > 0 || gk === 'no tempo|nova stone', `${what}: nothing ranked`);
          liked += JSON.parse(got).filter((x) => x[6]).length;
          compared++;
        }
      }
    }
  }
  assert.equal(compared, playing.length * 2 * SETTINGS.length * 2);
  assert.ok(liked > 100, `similar songs among the ranked: ${liked}`);
});
