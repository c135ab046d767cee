'use strict';
// One ranking of the next list (the similarity patch's keepList, thirty songs) on a big made-up
// library, in Node, beside the plain form the tests hold it to.
//   node bench/page/rank_bench.js [tracks=400000] [runs=15]
// Prints min and median per case, in ms.
// The page's scripts run in Node's own global scope, not in a vm context as in the tests: a vm
// context's globals are reached through interceptors, several times slower than a page's.
const vm = require('node:vm');
const { LOGIC, PATCH } = require('../../tests/page/harness.js');
const { makeLibrary } = require('./make_library.js');
const REFERENCE = require('../../tests/page/rank_reference.js');

const n = Number(process.argv[2] || 400000), runs = Number(process.argv[3] || 9);
const NOW = (1765000000 + 10 * 86400) * 1000;
const p = { run: (code) => vm.runInThisContext(code) };
globalThis.window = globalThis;
globalThis.localStorage = { getItem: () => null, setItem() {}, removeItem() {} };
p.run(LOGIC);
p.run(`function drawDj() {} function drawResults() {} function simArrived() {}
  Date.now = function () { return ${NOW}; };`);
globalThis.__doc = makeLibrary(n, 1);
p.run('buildLibrary(__doc); __doc = null;');
p.run(PATCH);
p.run(REFERENCE);

// An answer naming songs near the one playing, as askSim's would.
p.run(`function __answer(e) {
  var near = S.byBpm.filter(function (x) { return Math.abs(x.b - e.b) < 9 && x !== e; });
  var g = [], a = [], s = [];
  for (var i = 0; i < near.length && g.length < 40; i += 97) g.push(near[i].gk);
  for (var j = 3; j < near.length && a.length < 50; j += 101) a.push(near[j].copies[0][1]);
  for (var k = 5; k < near.length && s.length < 30; k += 103) s.push([near[k].copies[0][0], near[k].copies[0][1]]);
  return simIndex({ g: g, a: a, s: s, sc: 'scene', v: 3 });
}`);

const cases = [
  { name: 'defaults', set: '' },
  { name: 'any tempo, lock off', set: 'S.anyBpm = true; S.anyGenre = true;' },
  { name: 'clean only', set: 'S.clean = true;' },
];
const fns = ['keepList', 'refKeepList'];
const stat = (xs) => { xs.sort((a, b) => a - b); return `${xs[0].toFixed(1)} / ${xs[xs.length >> 1].toFixed(1)}`; };
console.log(`${n} tracks, ${p.run('S.entries.length')} songs, ${runs} runs; min / median ms`);
for (const withSim of [false, true]) {
  for (const c of cases) {
    const times = { keepList: [], refKeepList: [] };
    for (let r = 0; r < runs; r++) {
      // A different song each run, from the busy middle of the tempos.
      p.run(`S.range = 6; S.anyBpm = false; S.anyKey = false; S.anyGenre = false; S.clean = false; ${c.set}
        window.__e = S.byBpm[Math.floor((0.35 + 0.02 * ${r % 15}) * S.byBpm.length)];
        SIM.cache = Object.create(null);
        if (${withSim}) SIM.cache[__e.gk] = __answer(__e);
        S.pairs = new Map([[__e.gk, new Map([[S.byBpm[10].gk, 2]])]]);`);
      for (const f of fns) {
        times[f].push(p.run(`(function () { var t = performance.now(); ${f}(__e, 30); return performance.now() - t; })()`));
      }
    }
    console.log(`${withSim ? 'answer   ' : 'no answer'}  ${c.name.padEnd(20)}  keepList ${stat(times.keepList)}` +
      `   plain ${stat(times.refKeepList)}`);
  }
}
