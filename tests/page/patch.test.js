'use strict';
// The similarity patch script in a fake page.
const test = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const { makePage, track, load, settle } = require('./harness.js');

const NOW = 1800000000000;

// A playing song and n candidates around its tempo, all of one scene.
function bigLibrary(n) {
  const tracks = [track('Now Song (Clean)', 'Lead Artist', 100, '8A', 2000, 'Hip Hop')];
  for (let i = 0; i < n; i++) {
    tracks.push(track(`Cand ${i}`, `Artist ${i % 200}`, 100 + (i % 5), i % 2 ? '9A' : '8A', 1995 + (i % 10), 'Hip Hop'));
  }
  return tracks;
}

function installed(opts = {}) {
  const p = makePage(Object.assign({ now: NOW }, opts));
  load(p, opts.tracks || bigLibrary(10));
  p.run("S.now = 'now song|lead artist'");
  p.patch();
  return p;
}

const j = (p, code) => JSON.parse(p.run(`JSON.stringify(${code})`));

test('installs only into a page with keepList, simOf and S, without simPrompt, once', () => {
  const cases = [
    { name: 'full page', setup: '', installs: true },
    { name: 'page with its own simPrompt', setup: 'function simPrompt() { return "mine"; }', installs: false },
    { name: 'no keepList', setup: 'keepList = undefined;', installs: false },
    { name: 'no simOf', setup: 'simOf = 42;', installs: false },
    { name: 'already installed', setup: 'window.__vtKeep30 = 1;', installs: false },
  ];
  for (const c of cases) {
    const p = makePage({ now: NOW });
    load(p, bigLibrary(3));
    p.run(c.setup);
    p.run('window.__before = keepList;');
    p.patch();
    assert.equal(p.run('window.__before !== keepList'), c.installs, c.name);
    assert.equal(p.run('window.SIM_OK'), c.installs ? 0.45 : undefined, c.name);
  }
  const bare = makePage({ withLogic: false });
  bare.run('function keepList() {} function simOf() {}');
  bare.patch();
  assert.equal(bare.run('typeof window.simPrompt'), 'undefined', 'page without S');

  const p = installed();
  p.run('window.__first = keepList;');
  p.patch();
  assert.equal(p.run('window.__first === keepList'), true, 'second evaluation');
});

test('installing refreshes the page', () => {
  const p = makePage({ now: NOW });
  load(p, bigLibrary(3));
  p.run("S.now = 'now song|lead artist'; SIM.cache['x'] = {}; SIM.busy.add('y'); djCache.sig = 'old';");
  p.patch();
  assert.deepEqual(j(p, 'Object.keys(SIM.cache)'), []);
  assert.deepEqual(j(p, '[...SIM.busy]'), ['now song|lead artist'], 'wantSim(S.now) started');
  assert.equal(p.run('djCache.sig'), '');
  assert.ok(p.calls.drawDj >= 1);
  const r = makePage({ now: NOW });
  load(r, bigLibrary(3));
  r.run("S.view = 'results'");
  r.patch();
  assert.equal(r.calls.drawResults, 1);
  assert.equal(r.calls.drawDj, 0);
});

test('simOf scores and labels', () => {
  const p = installed();
  const e = (o) => JSON.stringify(Object.assign({ gk: 'c', core: 'cand', arts: ['x'], s: [], y: null, g: '' }, o));
  const idx = `simIndex({ g: ['c'], a: ['Fan Artist'], s: [['Cand (Radio Edit)', 'X feat. Y']], sc: 'yacht rock', v: 3 })`;
  const cases = [
    { name: 'pair 2.4', play: e({ gk: 'p', arts: ['a'] }), cand: e({}), index: 'null', pairs: '{c: 2.4}', s: 0.96, why: 'PLAYED AFTER IT 2×' },
    { name: 'pair 2.4 in a Map', play: e({ gk: 'p', arts: ['a'] }), cand: e({}), index: 'null', pairs: 'new Map([["c", 2.4]])', s: 0.96, why: 'PLAYED AFTER IT 2×' },
    { name: 'pair 1', play: e({ gk: 'p', arts: ['a'] }), cand: e({}), index: 'null', pairs: '{c: 1}', s: 0.75, why: 'YOU PLAYED IT NEXT' },
    { name: 'pair 9 caps', play: e({ gk: 'p', arts: ['a'] }), cand: e({}), index: 'null', pairs: '{c: 9}', s: 1.05, why: 'PLAYED AFTER IT 9×' },
    { name: 'years 1984/1985', play: e({ gk: 'p', arts: ['a'], y: 1984 }), cand: e({ y: 1985 }), index: 'null', pairs: 'null', s: 0.15, why: 'SAME ERA' },
    { name: 'years 1970/1990', play: e({ gk: 'p', arts: ['a'], y: 1970 }), cand: e({ y: 1990 }), index: 'null', pairs: 'null', s: -0.1, why: '' },
    { name: 'years 4 apart', play: e({ gk: 'p', arts: ['a'], y: 2000 }), cand: e({ y: 2004 }), index: 'null', pairs: 'null', s: 0.08, why: '' },
    { name: 'same artist', play: e({ gk: 'p', arts: ['x'] }), cand: e({}), index: 'null', pairs: 'null', s: 0.45, why: 'SAME ARTIST' },
    { name: 'featured artist', play: e({ gk: 'p', arts: ['q'], s: ['x'] }), cand: e({}), index: 'null', pairs: 'null', s: 0.45, why: 'SAME ARTIST' },
    { name: 'genre ignoring case', play: e({ gk: 'p', arts: ['a'], g: 'Hip Hop' }), cand: e({ g: 'hip hop' }), index: 'null', pairs: 'null', s: 0.08, why: '' },
    { name: 'index song of the DJ', play: e({ gk: 'p', arts: ['a'] }), cand: e({}), index: idx, pairs: 'null', s: 1.15, why: 'YACHT ROCK' },
    { name: 'index released song', play: e({ gk: 'p', arts: ['a'] }), cand: e({ gk: 'other', arts: ['y'] }), index: idx, pairs: 'null', s: 1, why: 'FANS ALSO PLAY IT' },
    { name: 'released song, other artist', play: e({ gk: 'p', arts: ['a'] }), cand: e({ gk: 'other', arts: ['z'] }), index: idx, pairs: 'null', s: 0, why: '' },
    { name: 'index artist', play: e({ gk: 'p', arts: ['a'] }), cand: e({ gk: 'o', core: 'o', arts: ['fan artist'] }), index: idx, pairs: 'null', s: 0.95, why: 'YACHT ROCK · FANS LIKE' },
    { name: 'index artist, no scene', play: e({ gk: 'p', arts: ['a'] }), cand: e({ gk: 'o', core: 'o', arts: ['fan artist'] }), index: "simIndex({ a: ['x', 'Fan Artist'] })", pairs: 'null', s: 0.93, why: 'FANS ALSO LIKE' },
    { name: 'clamped at 1.2', play: e({ gk: 'p', arts: ['a'], y: 2000, g: 'Pop' }), cand: e({ y: 2001, g: 'pop' }), index: idx, pairs: 'null', s: 1.2, why: 'YACHT ROCK' },
  ];
  for (const c of cases) {
    const got = j(p, `simOf(${c.play}, ${c.cand}, ${c.index}, ${c.pairs})`);
    assert.equal(Math.round(got.s * 1000) / 1000, c.s, `${c.name}: score`);
    assert.equal(got.why, c.why, `${c.name}: label`);
  }
});

test('simIndex weights, first occurrences only', () => {
  const p = installed();
  p.run("window.__idx = simIndex({ g: ['a', 'b', 'a'], a: ['The Doobie Brothers', 'Doobie Brothers', 'Toto'], s: [['Africa', 'Toto'], { t: 'Africa (Live)', a: 'Toto' }, ['', 'x']], sc: 'yacht rock' })");
  assert.deepEqual(j(p, '[...__idx.gks]'), [['a', 1.15], ['b', 1.138]]);
  assert.deepEqual(j(p, '[...__idx.artists.keys()]'), ['doobie brothers', 'toto']);
  assert.equal(Math.round(p.run("__idx.artists.get('toto').w") * 1000) / 1000, 0.91);
  assert.equal(p.run("__idx.artists.get('doobie brothers').n"), 'The Doobie Brothers');
  assert.deepEqual(j(p, "__idx.titles.get('africa')"), [{ w: 1, arts: ['toto'] }, { w: 0.99, arts: ['toto'] }]);
  assert.deepEqual(j(p, '[...__idx.titles.keys()]'), ['africa']);
  assert.equal(p.run('__idx.sc'), 'YACHT ROCK');
  p.run(`window.__low = simIndex({ g: Array.from({ length: 60 }, (_, i) => 'g' + i), a: Array.from({ length: 60 }, (_, i) => 'A' + i) })`);
  assert.equal(p.run("__low.gks.get('g59')"), 0.7);
  assert.equal(p.run("__low.artists.get('a59').w"), 0.3);
});

test('askSim: prompt bounds, answer cuts and repeats, scene, version 3', async () => {
  const p = installed({ tracks: bigLibrary(300) });
  p.window.__prompts = [];
  p.run(`CAP.sample = async function (prompt, opts) {
    __prompts.push([prompt, opts.modelTier]);
    return { text: 'Sure! Here it is: {"scene": "90s R&B!!", "mine": [3, 3, 999, -1, 2.5, "4"],' +
      ' "artists": ["${'x'.repeat(70)}", "", 7, "  Brandy  "], "songs": [{"t": "${'t'.repeat(90)}", "a": "A"},' +
      ' {"title": "Alt Keys", "artist": "B"}, {"t": "", "a": "C"}, "bad"]} Hope that helps {not json' };
  };`);
  const ans = JSON.parse(JSON.stringify(await p.run("askSim('now song|lead artist')")));
  const prompt = p.window.__prompts[0][0];
  assert.equal(p.window.__prompts[0][1], 'default');
  const lines = prompt.split('\n').filter((l) => /^\d+\|/.test(l));
  assert.equal(lines.length, 240, 'at most 240 candidate lines');
  for (const l of lines) {
    const [, t, a] = l.split('|');
    assert.ok(t.length <= 60 && a.length <= 40, l);
  }
  const mineLine = prompt.split('\n').find((l) => l.startsWith('Task 3'));
  const mine = mineLine.slice(mineLine.lastIndexOf(': ') + 2).split('; ');
  assert.ok(mine.length <= 150 && mine.length > 100, `artist list of ${mine.length}`);
  assert.match(prompt, /^You are the music brain inside a DJ app\. Song playing now: "Now Song \(Clean\)" by Lead Artist · library tag Hip Hop · 2000 · 100 BPM\./);
  assert.match(prompt, /Answer with JSON only: \{"scene":"<words>","mine":\[<numbers>\],"artists":\["<name>"\],"songs":\[\{"t":"<title>","a":"<artist>"\}\]\}$/);

  // "mine" names kept candidates by position: 3 once; 999, -1 and 2.5 name none.
  const third = lines[3].split('|')[1];
  const fourth = lines[4].split('|')[1];
  assert.equal(ans.g.length, 2);
  assert.equal(p.run(`S.byKey.get(${JSON.stringify(ans.g[0])}).copies[0][0]`), third);
  assert.equal(p.run(`S.byKey.get(${JSON.stringify(ans.g[1])}).copies[0][0]`), fourth);
  assert.deepEqual(ans.a, ['x'.repeat(60), 'Brandy']);
  assert.deepEqual(ans.s, [['t'.repeat(80), 'A'], ['Alt Keys', 'B']]);
  assert.equal(ans.sc, '90s R&B');
  assert.equal(ans.v, 3);
  assert.equal(ans.gk, 'now song|lead artist');
  assert.equal(ans.at, NOW);
  assert.equal(p.run('simIndex(' + JSON.stringify(ans) + ').sc'), '90S R&B');
});

test('askSim: model paths and back-offs', async () => {
  const cases = [
    { name: 'sample.json', cap: 'CAP.sample = function () {}; CAP.sample.json = async () => ({ mine: [0], scene: "x" });', ok: true },
    { name: 'answer without lists', cap: 'CAP.sample = async () => ({ text: "{\\"scene\\": \\"x\\"}" });', backoff: 20000 },
    { name: 'no JSON at all', cap: 'CAP.sample = async () => ({ text: "no idea" });', backoff: 20000 },
    { name: 'broken JSON', cap: 'CAP.sample = async () => ({ text: "{mine: [1}" });', backoff: 20000 },
    { name: 'error', cap: 'CAP.sample = async () => { throw new Error("boom"); };', backoff: 20000 },
    { name: 'rate limited', cap: 'CAP.sample = async () => { var e = new Error("slow down"); e.code = "rate_limited"; throw e; };', backoff: 60000 },
    { name: 'not granted', cap: 'CAP.sample = async () => { var e = new Error("no"); e.code = "not_granted"; throw e; };', backoff: 20000, simAi: false },
    { name: 'window.claude', cap: 'window.claude = {}; AI_URL = "http://127.0.0.1:1/"; AI_ANON = "k";', backoff: 20000, noFetch: true },
  ];
  for (const c of cases) {
    let fetched = 0;
    const p = installed({ fetch: async () => { fetched++; throw new Error('unexpected'); } });
    p.run(c.cap);
    const ans = await p.run("askSim('now song|lead artist')");
    if (c.ok) {
      assert.ok(ans && ans.v === 3, c.name);
      assert.equal(p.run('SIM.backoff'), 0, c.name);
    } else {
      assert.equal(ans, null, c.name);
      assert.equal(p.run('SIM.backoff'), NOW + c.backoff, c.name);
    }
    assert.equal(p.run('S.simAi'), c.simAi === undefined ? true : c.simAi, c.name);
    if (c.noFetch) assert.equal(fetched, 0, c.name);
  }
});

test('askSim gives up after 35 seconds', async () => {
  const delays = [];
  const p = installed({
    setTimeout: (fn, ms) => { delays.push(ms); if (ms === 35000) queueMicrotask(fn); return 1; },
    clearTimeout: () => {},
  });
  p.run('CAP.sample = () => new Promise(function () {});');
  const ans = await p.run("askSim('now song|lead artist')");
  assert.equal(ans, null);
  assert.ok(delays.includes(35000));
  assert.equal(p.run('SIM.backoff'), NOW + 20000);
});

test('keepList tiers with a similarity index', () => {
  const tracks = [
    track('Now', 'Lead', 100, '8A', 2000, 'Hip Hop'),
    track('Like In', 'A', 101, '8A', 1980, 'Hip Hop'),
    track('Like Far', 'B', 109, '8A', 1980, 'Hip Hop'),
    track('Like Off Key', 'C', 100, '3A', 1980, 'Hip Hop'),
    track('Plain In', 'D', 100, '8A', 1980, 'Hip Hop'),
    track('Plain Off Key', 'E', 100, '3B', 1980, 'Hip Hop'),
    track('Plain Far', 'F', 109, '8A', 1980, 'Hip Hop'),
    track('Other Genre', 'G', 100, '8A', 1980, 'Country'),
    track('Like Other Genre', 'H', 100, '8A', 1980, 'Country'),
  ];
  const p = installed({ tracks });
  p.run("S.now = 'now|lead'");
  const gk = (t, a) => p.run(`findKey(${JSON.stringify(t)}, ${JSON.stringify(a)})`);
  p.window.__g = [gk('Like In', 'A'), gk('Like Far', 'B'), gk('Like Off Key', 'C'), gk('Like Other Genre', 'H')];
  p.run("SIM.cache['now|lead'] = simIndex({ g: __g, a: [], s: [], sc: 'x', v: 3 });");
  const list = j(p, "keepList(S.byKey.get('now|lead')).map(x => [x.c[0], !!x.overflow, x.like])");
  assert.deepEqual(list.map((x) => x[0]), ['Like In', 'Like Other Genre', 'Like Off Key', 'Like Far', 'Plain In', 'Plain Off Key']);
  assert.deepEqual(list.filter((x) => x[1]).map((x) => x[0]), ['Like Off Key', 'Plain Off Key']);
  p.run('S.anyKey = true');
  const anyKey = j(p, "keepList(S.byKey.get('now|lead')).map(x => x.c[0] + (x.overflow ? '*' : ''))");
  assert.deepEqual(anyKey.slice(0, 3), ['Like In', 'Like Other Genre', 'Like Off Key']);
  assert.ok(anyKey.every((x) => !x.endsWith('*')));
  p.run('S.anyKey = false; S.anyBpm = true');
  const wide = j(p, "keepList(S.byKey.get('now|lead')).map(x => x.c[0])");
  assert.ok(wide.includes('Plain Far'));
  assert.equal(j(p, "keepList(S.byKey.get('now|lead'), 2).length"), 2);
  // Without an index for the song playing: the page's key order, with the same filters.
  p.run("delete SIM.cache['now|lead']; S.anyBpm = false;");
  const plain = j(p, "keepList(S.byKey.get('now|lead')).map(x => x.c[0] + (x.overflow ? '*' : ''))");
  assert.deepEqual(plain, ['Plain In', 'Like In', 'Like Off Key*', 'Plain Off Key*']);
});

test('the patched ranking is the same whether the pool sets out-of-reach songs aside or not', () => {
  const m = require('../../bench/page/make_library.js');
  const p = makePage({ now: NOW });
  p.window.__doc = m.columnsOf(m.makeLibrary(6000, 11));
  p.run('buildLibrary(__doc)');
  p.patch();
  const got = p.run(`(function () {
    var lists = function () {
      var out = [];
      [5, 77, 1234, 2500].forEach(function (k) {
        var e = S.entries[k];
        // With a similarity index for some of them, as the model gives it.
        if (k % 2) SIM.cache[e.gk] = simIndex({ g: S.entries.slice(k + 1, k + 40).map(function (x) { return x.gk; }),
          a: [S.entries[k + 50].arts[0]], s: [], sc: 'x', v: 3 });
        [[6, false, false], [3, true, false], [10, false, true]].forEach(function (o) {
          S.range = o[0]; S.anyBpm = o[1]; S.clean = o[2];
          out.push(keepList(e, 30).map(function (x) { return x.e.gk + ' ' + x.c[0] + ' ' + x.score.toFixed(6); }).join('|'));
        });
      });
      return out;
    };
    var fast = lists(), pooled = pool;
    pool = function (e) { return pooled(e); };   // every song in reach of tempo
    var slow = lists();
    pool = pooled;
    return JSON.stringify([fast.length, fast.every(function (l) { return l.length > 0; }), JSON.stringify(fast) === JSON.stringify(slow)]);
  })()`);
  assert.deepEqual(JSON.parse(got), [12, true, true]);
});

test('wantSim: local store, document store, model, and a failed fetch', async () => {
  const GK = 'now song|lead artist';
  // A stored answer of version 3 is used without asking anyone.
  let p = installed();
  await settle();
  p.run('SIM.cache = Object.create(null); SIM.busy.clear(); CAP.sample = async () => { throw new Error("asked"); };');
  p.run(`simSaveLocal(${JSON.stringify(GK)}, { gk: ${JSON.stringify(GK)}, g: [], a: ['Toto'], s: [], sc: 'yacht rock', at: 1, v: 3 })`);
  p.run(`wantSim(${JSON.stringify(GK)})`);
  assert.equal(p.run(`SIM.busy.has(${JSON.stringify(GK)})`), true);
  await settle();
  assert.equal(p.run(`SIM.cache[${JSON.stringify(GK)}].sc`), 'YACHT ROCK');
  assert.deepEqual(p.calls.arrived, [GK]);
  assert.equal(p.run('SIM.backoff'), 0);

  // An old local answer: the document store's newer one wins; a fresh model answer is written back.
  p = installed();
  await settle();
  p.window.__docs = {};
  p.run(`SIM.cache = Object.create(null); SIM.busy.clear();
    CAP.uid = 'u1';
    CAP.db = { get: async (path) => __docs[path] || null, set: async (path, v) => { __docs[path] = v; } };
    simSaveLocal(${JSON.stringify(GK)}, { gk: ${JSON.stringify(GK)}, g: [], a: [], s: [], sc: 'old', at: 1, v: 2 });`);
  const path = `data/users/u1/sim_${p.run(`hashStr(${JSON.stringify(GK)})`)}`;
  p.window.__docs[path] = { gk: GK, g: [], a: [], s: [], sc: 'from store', at: 2, v: 3 };
  p.run(`wantSim(${JSON.stringify(GK)})`);
  await settle();
  assert.equal(p.run(`SIM.cache[${JSON.stringify(GK)}].sc`), 'FROM STORE');

  // Nothing stored: the model answers; the answer lands in the page, locally and in the store.
  p = installed();
  await settle();
  p.window.__docs = {};
  p.run(`SIM.cache = Object.create(null); SIM.busy.clear(); CAP.uid = 'u1';
    CAP.db = { get: async () => { throw new Error('offline'); }, set: async (path, v) => { __docs[path] = v; } };
    CAP.sample = async () => ({ text: '{"scene":"fresh","mine":[0]}' });`);
  p.run(`wantSim(${JSON.stringify(GK)})`);
  await settle();
  assert.equal(p.run(`SIM.cache[${JSON.stringify(GK)}].sc`), 'FRESH');
  assert.equal(p.window.__docs[path].sc, 'fresh');
  assert.equal(p.run(`simLocal(${JSON.stringify(GK)}).sc`), 'fresh');

  // A failed fetch clears the busy mark and starts the back-off; within it nobody is asked.
  p = installed();
  await settle();
  p.window.__asked = 0;
  p.run(`SIM.cache = Object.create(null); SIM.busy.clear(); SIM.backoff = 0;
    CAP.sample = async () => { __asked++; return { text: 'nothing' }; };`);
  const before = p.calls.drawDj;
  p.run(`wantSim(${JSON.stringify(GK)})`);
  await settle();
  assert.equal(p.window.__asked, 1);
  assert.equal(p.run(`SIM.busy.has(${JSON.stringify(GK)})`), false);
  assert.equal(p.run(`${JSON.stringify(GK)} in SIM.cache`), false);
  assert.ok(p.calls.drawDj >= before + 2, 'drawn when busy and when given up');
  p.run(`wantSim(${JSON.stringify(GK)})`);
  await settle();
  assert.equal(p.window.__asked, 1, 'inside the back-off');
  p.setNow(NOW + 20001);
  p.run(`wantSim(${JSON.stringify(GK)})`);
  await settle();
  assert.equal(p.window.__asked, 2, 'after the back-off');
  // Off when the page may not ask, or has no model.
  p.run('S.simAi = false; SIM.backoff = 0;');
  p.run(`wantSim(${JSON.stringify(GK)})`);
  await settle();
  assert.equal(p.window.__asked, 2);
  p.run(`wantSim(''); wantSim('not a song')`);
  assert.equal(p.run('SIM.busy.size'), 0);
});

test('POST to the page endpoint with the key, against a stub model server', async () => {
  const seen = [];
  let status = 200;
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', () => {
      seen.push({ method: req.method, headers: req.headers, body: JSON.parse(body) });
      res.writeHead(status, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ scene: 'club rap', mine: [1, 0], artists: ['Nelly'], songs: [{ t: 'Yeah!', a: 'Usher' }] }));
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  try {
    const url = `http://127.0.0.1:${server.address().port}/sim`;
    const p = installed({ fetch: (...a) => fetch(...a) });
    await settle();  // the install's own look-up found no model and ended
    p.run(`AI_URL = ${JSON.stringify(url)}; AI_ANON = 'anon-key-123';`);
    const ans = JSON.parse(JSON.stringify(await p.run("askSim('now song|lead artist')")));
    assert.equal(seen.length, 1);
    assert.equal(seen[0].method, 'POST');
    assert.equal(seen[0].headers['content-type'], 'application/json');
    assert.equal(seen[0].headers.authorization, 'Bearer anon-key-123');
    assert.equal(seen[0].headers.apikey, 'anon-key-123');
    assert.deepEqual(Object.keys(seen[0].body).sort(), ['kind', 'lines', 'mine', 'now']);
    assert.equal(seen[0].body.kind, 'sim');
    assert.deepEqual(seen[0].body.now, { t: 'Now Song (Clean)', a: 'Lead Artist', g: 'Hip Hop', y: 2000, b: '100' });
    assert.equal(ans.sc, 'club rap');
    assert.equal(ans.g.length, 2);
    assert.deepEqual(ans.s, [['Yeah!', 'Usher']]);

    status = 503;
    const p2 = installed({ fetch: (...a) => fetch(...a) });
    await settle();
    p2.run(`AI_URL = ${JSON.stringify(url)}; AI_ANON = 'k';`);
    assert.equal(await p2.run("askSim('now song|lead artist')"), null);
    assert.equal(p2.run('SIM.backoff'), NOW + 20000);
  } finally {
    server.closeAllConnections();
    server.close();
  }
});

test('keepList keeps every kind of likeness from another genre or past the tempo window', () => {
  const tracks = [
    track('Now', 'Lead Star', 100, '8A', 2000, 'Hip Hop'),
    track('Feature (feat. Lead Star)', 'Someone', 100, '8A', 1999, 'Country'),
    track('Their Song', 'Lead Star & Friend', 109, '8A', 1999, 'Country'),
    track('Fans Play This', 'Band', 100, '8A', 1999, 'Rock'),
    track('Fans Artist Song', 'Fan Act', 100, '8A', 1999, 'Rock'),
    track('Played Next', 'Other', 108, '8A', 1999, 'Latin'),
    track('Nothing Alike', 'Nobody', 100, '8A', 1999, 'Rock'),
    track('Nothing Alike Far', 'Nobody Else', 109, '8A', 1999, 'Hip Hop'),
  ];
  const p = installed({ tracks });
  p.run("S.now = 'now|lead star'");
  p.run("S.pairs = new Map([['now|lead star', new Map([[findKey('Played Next', 'Other'), 2]])]])");
  p.run("SIM.cache['now|lead star'] = simIndex({ g: [], a: ['Fan Act'], s: [['Fans Play This', 'Band']], sc: 'x', v: 3 });");
  const got = j(p, "keepList(S.byKey.get('now|lead star')).map(x => x.c[0] + ' / ' + x.why)").sort();
  assert.deepEqual(got, [
    'Fans Artist Song / X · FANS LIKE',
    'Fans Play This / FANS ALSO PLAY IT',
    'Feature (feat. Lead Star) / SAME ARTIST',
    'Played Next / PLAYED AFTER IT 2×',
    'Their Song / SAME ARTIST',
  ]);
});

test('keepList keeps to the style lock only while it is on', () => {
  const tracks = [
    track('Now', 'Lead', 100, '8A', 2000, 'Afrobeats'),
    track('Same Family', 'A', 100, '8A', 1980, 'Dancehall'),
    track('Other Family', 'B', 100, '8A', 1980, 'Country'),
    track('Other And Far', 'C', 109, '8A', 1980, 'Country'),
  ];
  const p = installed({ tracks });
  p.run("S.now = 'now|lead'; SIM.cache['now|lead'] = simIndex({ g: [], a: [], s: [], sc: 'x', v: 3 });");
  const names = () => j(p, "keepList(S.byKey.get('now|lead')).map(x => x.c[0])").sort();
  assert.deepEqual(names(), ['Same Family']);
  p.run('S.anyGenre = true');
  assert.deepEqual(names(), ['Other Family', 'Same Family']);
  p.run("delete SIM.cache['now|lead']");
  assert.deepEqual(names(), ['Other Family', 'Same Family']);
});

test('askSim: candidate lines by weight inside the window, artist list by plays', async () => {
  const NEW = NOW / 1000 - 10 * 86400;
  // Around a song at 100 BPM in 8A from 2000 (Hip Hop); every other song is in 3A, from 1950, Rock,
  // at 100 BPM, never played and old, unless it says otherwise.
  const c = (title, artist, o = {}) => track(title, artist, o.bpm === undefined ? 100 : o.bpm,
    o.key === undefined ? '3A' : o.key, o.year === undefined ? 1950 : o.year, o.genre || 'Rock', o.extra || {});
  const tracks = [
    track('Now', 'Lead', 100, '8A', 2000, 'Hip Hop'),
    c('Played', 'Art A', { extra: { utpc: 7 } }),                  // 0.6 * 3
    c('Double', 'Art B', { bpm: 50, key: '8A', year: 2006 }),      // 1.2 + 0.5
    c('Group', 'Art C', { genre: 'Rap', bpm: 103.5 }),             // 1.5 - 0.08 * 3.5
    c('Half', 'Art D', { bpm: 201, genre: 'Hip-Hop' }),            // 1.5 - 0.08 * 0.5
    c('Year Four', 'Art E', { year: 2004 }),                       // 1.2
    c('New Ten', 'Art F', { year: 2010, extra: { uadd: NEW } }),   // 0.8
    c('Year Five', 'Art G', { year: 2005 }),                       // 0.5
    c('Year Nine', 'Art H', { year: 2009, bpm: 101 }),             // 0.5 - 0.08
    c('Key Far', 'Art I', { key: '8A', bpm: 109.4 }),              // 1.2 - 0.08 * 9.4
    c('No Key', 'Art J', { key: '', bpm: 112 }),                   // 1.2 - 0.96, at the window's edge
    c('Plain', 'Duo feat. Guest'),                                 // 0
    c('Echo', 'Art E', { bpm: 99, year: null }),                   // -0.08
    c('Too Far', 'Art K', { bpm: 113 }),                           // past range + 6
    c('No Tempo', 'Trio feat. One, Two', { bpm: null }),
  ];
  const p = installed({ tracks });
  await settle();
  p.run('S.anyBpm = true;');  // the pool then reaches 13 BPM: the window of the prompt must cut
  p.window.__prompts = [];
  p.run('CAP.sample = async function (prompt) { __prompts.push(prompt); return { text: "{}" }; };');
  assert.equal(await p.run("askSim('now|lead')"), null);
  const prompt = p.window.__prompts[0];
  assert.deepEqual(prompt.split('\n').filter((l) => /^\d+\|/.test(l)), [
    '0|Played|Art A|1950', '1|Double|Art B|2006', '2|Half|Art D|1950', '3|Group|Art C|1950',
    '4|Year Four|Art E|2004', '5|New Ten|Art F|2010', '6|Year Five|Art G|2005',
    '7|Key Far|Art I|1950', '8|Year Nine|Art H|2009', '9|No Key|Art J|1950',
    '10|Plain|Duo feat. Guest|1950', '11|Echo|Art E|',
  ]);
  // log2(plays + 2), 3 more when new, summed over songs; first two artists of a song; none from
  // songs more than 12 BPM away, songs without a tempo count.
  const mineLine = prompt.split('\n').find((l) => l.startsWith('Task 3'));
  const mine = mineLine.slice(mineLine.lastIndexOf(': ') + 2).split('; ');
  assert.deepEqual(mine.slice(0, 3), ['art f', 'art a', 'art e']);
  assert.deepEqual(mine.slice(3).sort(), ['art b', 'art c', 'art d', 'art g', 'art h', 'art i', 'art j',
    'duo', 'guest', 'one', 'trio']);
});

test('askSim: the scene keeps letters with their marks, digits, _, space and & \' / + -, then 24 characters', async () => {
  const cases = [
    { name: 'marks', scene: '90s R&B!!', sc: '90s R&B' },
    { name: 'kept signs', scene: " drum_&_bass / uk-garage+2step's ", sc: "drum_&_bass / uk-garage+" },
    { name: 'letters of other scripts', scene: 'Música urbana', sc: 'Música urbana' },
    { name: 'vowel signs of Devanagari', scene: 'बॉलीवुड', sc: 'बॉलीवुड' },
    { name: 'decomposed accent', scene: 'Mu\u0301sica', sc: 'Mu\u0301sica' },
    { name: 'number signs that are not digits', scene: 'Top 40 ½ time²', sc: 'Top 40  time' },
    { name: 'tabs and line breaks', scene: 'big\troom\nhouse', sc: 'bigroomhouse' },
    { name: 'not a text', scene: null, sc: '' },
  ];
  for (const c of cases) {
    const p = installed();
    await settle();
    p.window.__answer = { scene: c.scene, mine: [] };
    p.run('CAP.sample = function () {}; CAP.sample.json = async () => __answer;');
    const ans = await p.run("askSim('now song|lead artist')");
    assert.equal(ans && ans.sc, c.sc, c.name);
  }
});
