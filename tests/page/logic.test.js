'use strict';
// The page's own library model and ranking, before any patch.
const test = require('node:test');
const assert = require('node:assert/strict');
const { makePage, track, load } = require('./harness.js');

test('key names Serato writes become Camelot keys', () => {
  const p = makePage();
  const cases = [
    ['Am', '8A'], ['G#m', '1A'], ['Abm', '1A'], ['Ebm', '2A'], ['Bbm', '3A'], ['F#m', '11A'], ['Gbm', '11A'],
    ['Dbm', '12A'], ['C#m', '12A'], ['C', '8B'], ['F#', '2B'], ['Eb', '5B'], ['Db', '3B'], ['B', '1B'],
    ['8A', '8A'], ['12b', '12B'], ['04A', '4A'], ['1m', '8A'], ['1d', '8B'], ['12m', '7A'],
    ['A minor', '8A'], ['E♭m', '2A'], ['C major', '8B'], ['', ''], ['13A', ''], ['H', ''], [' 9A ', '9A'],
  ];
  for (const [input, want] of cases) {
    p.window.__k = input;
    assert.equal(p.run('camelot(__k)'), want, `key ${JSON.stringify(input)}`);
  }
});

test('key matching on the Camelot wheel', () => {
  const p = makePage();
  const cases = [
    ['8A', '8A', 1], ['8A', '9A', 0.9], ['8A', '7A', 0.9], ['12A', '1A', 0.9], ['8A', '8B', 0.85],
    ['8A', '10A', 0.55], ['8A', '9B', 0.45], ['8A', '2A', 0.1], ['8A', '', 0.7], ['', '3B', 0.7],
  ];
  for (const [a, b, s] of cases) {
    assert.equal(p.run(`keyMatch(${JSON.stringify(a)}, ${JSON.stringify(b)}).s`), s, `${a} -> ${b}`);
  }
  // Songs without a key count as in key, not as clashes.
  assert.ok(p.run("keyMatch('', '8A').s >= IN_KEY"));
});

test('tempo matching allows half and double time', () => {
  const p = makePage();
  const cases = [
    [128, 126, { d: -2, f: 1 }], [128, 64, { d: 0, f: 2 }], [70, 140, { d: 0, f: 0.5 }],
    [100, 103.5, { d: 3.5, f: 1 }], [90, 0, null], [0, 120, { d: 0, f: 1 }],
  ];
  for (const [a, b, want] of cases) {
    const got = p.run(`JSON.stringify(tempo(${a}, ${b}))`);
    assert.deepEqual(JSON.parse(got), want, `${a} vs ${b}`);
  }
});

test('the library in columns groups as Serato\'s document does; malformed columns are refused', () => {
  const tracks = [
    track('Work It (Clean)', 'Missy Elliott', 101, 'Am', 2002, 'Hip Hop', { utpc: 3, uadd: 1700000000 }),
    track('Work It (Dirty)', 'Missy Elliott', 101, '8A', 2002, 'Hip Hop', { utpc: 2 }),
    { pfil: 'Unknown Artist - Track 01.mp3' },
    'not a track',
    track('Mas Que Nada', 'Sérgio Mendes', 100, 'Fm', 2006, undefined),
  ];
  const songs = (p) => p.run('JSON.stringify(S.entries.map(e => [e.gk, e.copies, e.total, e.k, e.g, e.y, e.added]))');
  const reference = makePage();
  load(reference, tracks);
  const want = songs(reference);
  // The column form, built from the tracks: plain, and with the repeating texts as distinct values.
  const tags = ['tsng', 'tart', 'tgen', 'tbpm', 'tkey', 'ttyr', 'tadd', 'pfil', 'tlen', 'utpc', 'uadd'];
  const plain = {};
  for (const tag of tags) {
    const col = tracks.map((t) => (t && typeof t === 'object' && t[tag] !== undefined ? t[tag] : null));
    if (col.some((v) => v !== null)) plain[tag] = col;
  }
  const coded = Object.assign({}, plain, {
    tart: { d: ['Missy Elliott', 'Sérgio Mendes'], i: [0, 0, -1, -1, 1] },
    tgen: { d: ['Hip Hop'], i: [0, 0, -1, -1, -1] },
  });
  const n = tracks.length;
  for (const [name, cols] of [['plain', plain], ['distinct values', coded]]) {
    const p = makePage();
    p.window.__doc = { mtime: 1700000000, sawPlays: true, n, cols };
    p.run('buildLibrary(__doc)');
    assert.equal(songs(p), want, name);
    assert.equal(p.run('S.lib.n'), n, name);
    assert.equal(p.run('S.mtime'), 1700000000, name);
  }
  const refused = [
    ['no count', { cols: plain }],
    ['a count that is no whole number', { n: 2.5, cols: {} }],
    ['a column too short', { n, cols: { tsng: ['a'] } }],
    ['a column that is no list', { n, cols: { tsng: 'abc' } }],
    ['an index past the values', { n, cols: { tgen: { d: ['x'], i: [0, 1, 0, 0, 0] } } }],
    ['an index that is no whole number', { n, cols: { tgen: { d: ['x', 'y'], i: [0, 0.5, 0, 0, 0] } } }],
    ['too few indexes', { n, cols: { tgen: { d: ['x'], i: [0] } } }],
  ];
  const p = makePage();
  for (const [name, doc] of refused) {
    p.window.__doc = doc;
    assert.equal(p.run('libraryColumns(__doc)'), null, name);
  }
});

test("the native side's grouping gives the page's own songs; a malformed one is set aside", () => {
  const m = require('../../bench/page/make_library.js');
  const doc = m.columnsOf(m.makeLibrary(3000, 3));
  doc.cols.tsng[5] = '   ';   // no title: the file's name
  doc.cols.pfil[5] = 'Only A File.mp3';
  doc.cols.tsng[6] = null;
  doc.cols.pfil[6] = null;   // nothing to group
  doc.cols.tsng[7] = '| |';   // no core title: the folded title, which may hold the key's "|"
  const fields = 'JSON.stringify(S.entries.map(e => [e.gk, e.core, e.arts, e.b, e.k, e.y, e.g, e.added, e.len,' +
    ' e.utpc, e.total, e.drift, e.copies]))';
  const reference = makePage();
  reference.window.__doc = doc;
  reference.run('buildLibrary(__doc)');
  const want = reference.run(fields);
  const groups = JSON.parse(reference.run('(function () { var i = [], k = []; for (var t = 0; t < S.lib.n; t++) i.push(-1);' +
    ' S.entries.forEach(function (e, g) { k.push(e.gk); e.copies.forEach(function (c) { i[c[2]] = g; }); });' +
    ' return JSON.stringify({ i: i, k: k, t: { 5: "Only A File" } }); })()'));
  assert.equal(groups.i[6], -1);
  const p = makePage();
  p.window.__doc = Object.assign({}, doc, { groups });
  p.run('buildLibrary(__doc)');
  assert.ok(p.run('!!S.lib.groups'), 'the grouping is taken');
  assert.equal(p.run(fields), want);
  const broken = [
    ['a song before its turn', { i: [1].concat(groups.i.slice(1)), k: groups.k, t: groups.t }],
    ['a song past the keys', { i: groups.i, k: groups.k.slice(1), t: groups.t }],
    ['too few tracks', { i: groups.i.slice(1), k: groups.k, t: groups.t }],
    ['an index that is no number', { i: ['0'].concat(groups.i.slice(1)), k: groups.k, t: groups.t }],
    ['a key without its artist', { i: groups.i, k: ['x'].concat(groups.k.slice(1)), t: groups.t }],
  ];
  for (const [name, g] of broken) {
    const q = makePage();
    q.window.__doc = Object.assign({}, doc, { groups: g });
    q.run('buildLibrary(__doc)');
    assert.equal(q.run('S.lib.groups'), null, name);
    assert.equal(q.run(fields), want, name);
  }
});

test("the worker's hand-over, spelt out in slices, is the same library and the same songs", () => {
  const m = require('../../bench/page/make_library.js');
  const doc = m.columnsOf(m.makeLibrary(3000, 5));
  // Columns of distinct values among them, as the native side sends repeating texts; a track
  // without a title.
  assert.ok(Array.isArray(doc.cols.tgen.d) && Array.isArray(doc.cols.tsng));
  const genres = doc.cols.tgen.d;
  doc.cols.tsng[9] = null;
  const fields = 'JSON.stringify([S.lib.n, S.lib.cols, S.entries.map(e => [e.gk, e.core, e.arts, e.b, e.k,' +
    ' e.y, e.g, e.added, e.utpc, e.copies])])';
  const reference = makePage();
  reference.window.__doc = doc;
  reference.run('buildLibrary(__doc)');
  const groups = JSON.parse(reference.run('(function () { var i = [], k = []; for (var t = 0; t < S.lib.n; t++) i.push(-1);' +
    ' S.entries.forEach(function (e, g) { k.push(e.gk); e.copies.forEach(function (c) { i[c[2]] = g; }); });' +
    ' return JSON.stringify({ i: i, k: k, t: {} }); })()'));
  doc.groups = groups;
  reference.window.__doc = doc;
  reference.run('buildLibrary(__doc)');
  const want = reference.run(fields);

  const p = makePage();
  p.window.__doc = JSON.parse(JSON.stringify(doc));
  // A step of no time at all still moves on: the spelling ends however short the slices are.
  const steps = Number(p.run('(function () { var h = libraryHandOver(__doc), a = new LibraryArrival(h.form), k = 1;' +
    ' while (!a.step(0)) k++; var b = new LibraryBuild(a.lib); b.step(Infinity); b.finish();' +
    ' window.__moved = h.transfer.every(function (x) { return x instanceof ArrayBuffer; }); return k; })()'));
  assert.ok(steps > 1, 'spelt in more than one step');
  assert.ok(p.run('__moved'), 'only buffers are transferred');
  assert.ok(p.run('!!S.lib.groups'), 'the grouping is taken');
  assert.equal(p.run(fields), want);
  assert.equal(p.run('S.lib.packed.tgen.d.length'), genres.length, 'the distinct values stay distinct');

  const broken = [
    ['a column of the wrong length', { tsng: ['A'] }],
    ['texts and numbers mixed', { tsng: ['A', 2] }],
    ['an object in a column', { tsng: ['A', {}] }],
    ['an index past the distinct values', { tgen: { d: ['Pop'], i: [0, 1] } }],
    ['a distinct value that is no text', { tgen: { d: [3], i: [0, 0] } }],
  ];
  for (const [name, cols] of broken) {
    p.window.__doc = { mtime: 1, n: 2, cols };
    assert.equal(p.run('libraryHandOver(__doc)'), null, name);
  }
  p.window.__doc = { mtime: 1, n: 2, cols: { tsng: ['A', null], utpc: [3, null] } };
  assert.equal(p.run('(function () { var a = new LibraryArrival(libraryHandOver(__doc).form); a.step(Infinity);' +
    ' return JSON.stringify(a.lib.cols); })()'), '{"tsng":["A",null],"utpc":[3,null]}');
});

// The native side's own output for a made-up home: its column form (what libraryFromMac gets)
// and its binary form (what the page's worker reads). The build's tools make them; the test runner
// is told where they are, else they are looked for in build/.
function nativeForms(tracks) {
  const fs = require('node:fs');
  const os = require('node:os');
  const path = require('node:path');
  const { execFileSync } = require('node:child_process');
  const build = path.resolve(__dirname, '..', '..', 'build');
  const fixture = process.env.VANTREL_FIXTURE || path.join(build, 'tools/fixture/vantrel-fixture');
  const inspect = process.env.VANTREL_INSPECT || path.join(build, 'tools/inspect/vantrel-inspect');
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-binary-'));
  try {
    execFileSync(fixture, ['--home', home, '--tracks', String(tracks)], { stdio: 'ignore' });
    // Tracks after the fixture's with what it does not write: texts past the BMP and with escapes,
    // a column of mostly distinct texts with some missing, a track with no fields at all.
    const chunk = (tag, payload) => {
      const head = Buffer.alloc(8);
      head.write(tag, 0, 'latin1');
      head.writeUInt32BE(payload.length, 4);
      return Buffer.concat([head, payload]);
    };
    const text = (t) => Buffer.from(t, 'utf16le').swap16();
    const odd = [];
    for (let k = 0; k < 300; k++) {
      const fields = [chunk('pfil', text(`dir/Odd ${k} 😀.mp3`))];
      if (k % 4) fields.push(chunk('tsng', text(['Für "Immer"', 'back\\slash\nline', '𝄞 Clef'][k % 3])));
      if (k % 5) fields.push(chunk('tlen', text(`0${k % 10}:${k}.5`)));
      odd.push(chunk('otrk', k === 7 ? Buffer.alloc(0) : Buffer.concat(fields)));
    }
    fs.appendFileSync(path.join(home, 'Music', '_Serato_', 'database V2'), Buffer.concat(odd));
    const env = { ...process.env, HOME: home };
    const json = execFileSync(inspect, ['library', '--columns'], { env, maxBuffer: 1 << 28 }).toString();
    const binary = execFileSync(inspect, ['library', '--binary'], { env, maxBuffer: 1 << 28 });
    return { json, binary };
  } finally {
    fs.rmSync(home, { recursive: true, force: true });
  }
}

test("the worker's reading of the binary form hands over what the column form does", () => {
  // Past 4,096 tracks a column of mostly distinct texts gives up its distinct values.
  const { json, binary } = nativeForms(6000);
  const p = makePage();
  p.window.TextDecoder = TextDecoder;
  p.window.__doc = JSON.parse(json);
  p.window.__bytes = new Uint8Array(binary);
  // The form with its arrays as plain ones, and what goes with it to be transferred.
  p.run(`function __plain(h) {
    if (!h) return null;
    return JSON.stringify(h.form, function (k, v) { return ArrayBuffer.isView(v) ? Array.from(v) : v; }) +
      ' transfers ' + h.transfer.length + ' ' + h.transfer.every(function (x) { return x instanceof ArrayBuffer; });
  }
  function __buf(bytes, n) { var b = new ArrayBuffer(n); new Uint8Array(b).set(bytes.subarray(0, n)); return b; }`);
  const want = p.run('__plain(libraryHandOver(__doc))');
  assert.ok(want && want.includes('"d":true') && want.includes('"num"'), 'every kind of column');
  assert.equal(p.run('__plain(libraryFromBinary(__buf(__bytes, __bytes.length)))'), want);
  // Cut anywhere, or with a byte changed where it says what follows, the bytes are no library.
  const cuts = [0, 4, 17, 30, 1000, binary.length >> 1, binary.length - 1];
  for (const n of cuts) assert.equal(p.run(`libraryFromBinary(__buf(__bytes, ${n}))`), null, `cut at ${n}`);
  p.run('__bytes = Uint8Array.from(__bytes); __bytes[22] = 9;');   // the first column's kind
  assert.equal(p.run('libraryFromBinary(__buf(__bytes, __bytes.length))'), null, 'an unknown kind');
  assert.equal(p.run('libraryFromBinary(null)'), null);
});

test('the ranking is the same whether the pool sets out-of-reach songs aside or not', () => {
  const m = require('../../bench/page/make_library.js');
  const p = makePage();
  p.window.__doc = m.columnsOf(m.makeLibrary(6000, 11));
  p.run('buildLibrary(__doc)');
  const got = p.run(`(function () {
    var lists = function () {
      var out = [];
      [5, 77, 1234, 2500].forEach(function (k) {
        var e = S.entries[k];
        [[6, false, false], [3, true, false], [10, false, true]].forEach(function (o) {
          S.range = o[0]; S.anyBpm = o[1]; S.clean = o[2];
          out.push(keepList(e, 30).map(function (x) { return x.e.gk + ' ' + x.c[0] + ' ' + x.score.toFixed(6); }).join('|'));
        });
      });
      return out;
    };
    var fast = lists(), pooled = pool;
    pool = function (e) { return pooled(e); };   // every song in reach of tempo, as before
    var slow = lists();
    pool = pooled;
    return JSON.stringify([fast.length, fast.every(function (l) { return l.length > 0; }), JSON.stringify(fast) === JSON.stringify(slow)]);
  })()`);
  assert.deepEqual(JSON.parse(got), [12, true, true]);
});

// The picks made ahead in slices (before a big library's first draw) are those the pool needs:
// every song it goes through has its pick, in several slices, and the ranking is the same as
// made cold, with the clean-only switch off or on; a song without a tempo needs none.
test('picks made ahead in slices cover the pool and leave the ranking as it was', () => {
  const m = require('../../bench/page/make_library.js');
  const doc = m.columnsOf(m.makeLibrary(6000, 11));
  for (const clean of [false, true]) {
    const lists = (warm) => {
      const p = makePage();
      p.window.__doc = doc;
      p.run(`buildLibrary(__doc); S.clean = ${clean};`);
      return JSON.parse(p.run(`(function () {
        var out = [];
        [5, 77, 1234, 2500].forEach(function (k) {
          var e = S.entries[k], steps = 0, at = 0, missed = -1;
          if (${warm}) {
            while (at >= 0) { at = warmPicks(e, at, 0); steps++; }
            missed = pool(e).filter(function (c) { return (S.clean ? c.e.pc1 : c.e.pc0) === undefined; }).length;
          }
          out.push([steps > 2, missed, keepList(e, 30).map(function (x) { return x.e.gk + ' ' + x.c[0]; }).join('|')]);
        });
        var bare = S.entries.filter(function (e) { return !(e.b > 0); })[0];
        out.push(warmPicks(bare, 0, Infinity));
        return JSON.stringify(out);
      })()`));
    };
    const cold = lists(false), warm = lists(true);
    for (let k = 0; k < 4; k++) {
      assert.deepEqual(warm[k].slice(0, 2), [true, 0], `song ${k}, clean ${clean}`);
      assert.ok(warm[k][2].length > 0);
      assert.equal(warm[k][2], cold[k][2], `song ${k}, clean ${clean}`);
    }
    assert.equal(warm[4], -1);
  }
});

test('songs by tempo keep library order among equal tempos, as a stable sort does', () => {
  const p = makePage();
  const got = p.run(`(function () {
    var songs = [], seed = 7;
    for (var i = 0; i < 5000; i++) {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      songs.push({ id: i, b: [70, 99.5, 128, 128.004, Infinity, 1e-9][seed % 6] + (seed % 7 === 0 ? (seed % 1000) / 100 : 0) });
    }
    var want = songs.slice().sort(function (p, q) { return p.b - q.b; }).map(function (s) { return s.id; }).join();
    return byTempo(songs).map(function (s) { return s.id; }).join() === want && byTempo([]).length === 0;
  })()`);
  assert.equal(got, true);
});

test('later columns join only the library that waits for them', () => {
  const p = makePage();
  const cases = [
    // [name, the part, columns then, still to come]
    ['all that was waited for', { mtime: 7, n: 2, cols: { pfil: ['a.mp3', 'b.mp3'], tlen: ['1', '2'] } },
      ['pfil', 'tlen', 'tsng'], []],
    ['one of two', { mtime: 7, n: 2, cols: { pfil: ['a.mp3', 'b.mp3'] } }, ['pfil', 'tsng'], ['tlen']],
    ['distinct values', { mtime: 7, n: 2, cols: { pfil: { d: ['a.mp3'], i: [0, -1] } } }, ['pfil', 'tsng'], ['tlen']],
    ['another time', { mtime: 8, n: 2, cols: { pfil: ['a.mp3', 'b.mp3'] } }, ['tsng'], ['pfil', 'tlen']],
    ['another size', { mtime: 7, n: 3, cols: { pfil: ['a', 'b', 'c'] } }, ['tsng'], ['pfil', 'tlen']],
    ['a column of the wrong length: dropped', { mtime: 7, n: 2, cols: { pfil: ['a.mp3'] } }, ['tsng'], ['tlen']],
    ['a column not waited for', { mtime: 7, n: 2, cols: { tsng: ['x', 'y'] } }, ['tsng'], ['pfil', 'tlen']],
  ];
  for (const [name, part, cols, later] of cases) {
    p.window.__part = part;
    const got = JSON.parse(p.run(`(function () {
      var lib = libraryColumns({ mtime: 7, n: 2, cols: { tsng: ['A', 'B'] }, later: ['tlen', 'pfil', 'nope'] });
      takeLater(lib, __part);
      return JSON.stringify([Object.keys(lib.cols).sort(), lib.later.slice().sort()]);
    })()`));
    assert.deepEqual(got, [cols, later], name);
  }
});

test('a column of distinct values may give its indexes as text, two or three digits each', () => {
  const p = makePage();
  // Base 91 on "#" to "~" without the backslash: "#" is 0, "$" 1, "]" 57 (after the backslash).
  const cases = [
    ['two digits', '#$#]  ', 3, [1, 57, -1]],
    ['three digits', '##$#$#   ', 3, [1, 91, -1]],
    ['the last digit', '~~', 1, [90 * 91 + 90]],
    ['none at all', '', 0, []],
    ['a length no width fits', '#$#', 2, null],
    ['a backslash', '#\\', 1, null],
    ['a space among digits', '# ', 1, null],
    ['a character past the digits', '#\u0080', 1, null],
    ['not text', 17, 1, null],
  ];
  for (const [name, text, n, want] of cases) {
    p.window.__ix = text;
    const got = p.run(`(function () { var x = indexList(__ix, ${n}); return x === null ? 'null' : JSON.stringify(Array.from(x)); })()`);
    assert.equal(got, want === null ? 'null' : JSON.stringify(want), name);
  }
  // A column with them reads as the spelt-out values; an index past the values is refused.
  p.window.__doc = { mtime: 1, n: 3, cols: { tgen: { d: ['Pop', 'Rock'], i: '###$  ' } } };
  assert.equal(p.run('JSON.stringify(libraryColumns(__doc).cols.tgen)'), '["Pop","Rock",null]');
  p.window.__doc = { mtime: 1, n: 1, cols: { tgen: { d: ['Pop'], i: '#$' } } };
  assert.equal(p.run('libraryColumns(__doc)'), null);
});

test('columns sent ahead join only the library of their own time and size', () => {
  const p = makePage();
  const part = (mtime, n, cols) => ({ mtime, n, sawPlays: true, cols });
  const cases = [
    // [name, parts sent ahead, the call's document, the columns the page reads]
    ['parts complete the call', [part(7, 1, { tsng: ['A'] }), part(7, 1, { tart: ['B'] })],
      part(7, 1, { tgen: ['C'] }), { tsng: ['A'], tart: ['B'], tgen: ['C'] }],
    ['another time is not mixed in', [part(6, 1, { tsng: ['Old'] })], part(7, 1, { tgen: ['C'] }), { tgen: ['C'] }],
    ['another size is not mixed in', [part(7, 2, { tsng: ['A', 'B'] })], part(7, 1, { tgen: ['C'] }), { tgen: ['C'] }],
    ['a newer library drops the parts held', [part(6, 1, { tsng: ['Old'] }), part(7, 1, { tart: ['B'] })],
      part(7, 1, { tgen: ['C'] }), { tart: ['B'], tgen: ['C'] }],
    ["the call's own column wins", [part(7, 1, { tsng: ['A'] })], part(7, 1, { tsng: ['Own'] }), { tsng: ['Own'] }],
    ['only the library tags', [part(7, 1, JSON.parse('{"__proto__": {"polluted": 1}, "xxxx": [1], "tart": ["B"]}'))],
      part(7, 1, { tgen: ['C'] }), { tart: ['B'], tgen: ['C'] }],
    ['no part held', [null, 'junk', part(7, 1, null)], part(7, 1, { tgen: ['C'] }), { tgen: ['C'] }],
  ];
  for (const [name, parts, doc, want] of cases) {
    p.window.__parts = parts;
    p.window.__doc = doc;
    const got = p.run('(function () { var held = null; __parts.forEach(function (x) { held = gatherPart(held, x); });' +
      ' var lib = libraryColumns(withParts(__doc, held)); return JSON.stringify([lib.cols, ({}).polluted]); })()');
    assert.deepEqual(JSON.parse(got), [want, null], name);
  }
});

test('versions of one song share a group key; other songs do not', () => {
  const p = makePage();
  load(p, [
    track('Work It (Clean)', 'Missy Elliott', 101, 'Am', 2002, 'Hip Hop', { utpc: 3 }),
    track('Work It (Dirty)', 'Missy Elliott', 101, '8A', 2002, 'Hip Hop', { utpc: 2 }),
    track('Work It - Clean Intro', 'Missy Elliott ft Nobody', 101, 'Am', 2002, 'Hip Hop'),
    track('Work It [Quick Hit]', 'Missy Elliott', 101, 'Am', 2002, 'Hip Hop'),
    track('Work It', 'Nelly ft Justin Timberlake', 92, 'F#m', 2002, 'Hip Hop'),
    track('Mas Que Nada (feat. The Black Eyed Peas)', 'Sérgio Mendes', 100, 'Fm', 2006, 'World'),
    { pfil: 'Unknown Artist - Track 01.mp3' },
    {},
  ]);
  const entries = JSON.parse(p.run('JSON.stringify(S.entries.map(e => [e.gk, e.copies.length, e.total, e.k]))'));
  assert.deepEqual(entries, [
    ['work it|missy elliott', 4, 5, '8A'],
    ['work it|nelly', 1, 0, '11A'],
    ['mas que nada|sergio mendes', 1, 0, '4A'],
    ['unknown artist track 01|', 1, 0, ''],
  ]);
  assert.deepEqual(JSON.parse(p.run("JSON.stringify(S.byKey.get('mas que nada|sergio mendes').s)")), ['black eyed peas']);
  // Serato's deck titles find their song whatever version is loaded.
  assert.equal(p.run("findKey('Work It (Radio Edit)', 'Missy Elliott feat. Ciara')"), 'work it|missy elliott');
  assert.equal(p.run("findKey('Not In Library', 'Nobody')"), '');
});

test('the clean-only switch never picks a dirty copy', () => {
  const p = makePage();
  load(p, [
    track('Song (Dirty)', 'A', 100, '8A'),
    track('Song (Clean)', 'A', 100, '8A'),
    track('Other (Explicit)', 'B', 100, '8A'),
    track('Third', 'C', 100, '8A'),
  ]);
  const pickOf = (gk) => p.run(`(function(){ var c = pick(S.byKey.get(${JSON.stringify(gk)})); return c ? c[0] : null; })()`);
  p.run('S.clean = false');
  assert.equal(pickOf('other|b'), 'Other (Explicit)');
  p.run('S.clean = true');
  assert.equal(pickOf('song|a'), 'Song (Clean)');
  assert.equal(pickOf('other|b'), null);
  assert.equal(pickOf('third|c'), 'Third');
  const pooled = JSON.parse(p.run("JSON.stringify(pool(S.byKey.get('third|c')).map(x => x.c[0]))"));
  assert.deepEqual(pooled.sort(), ['Song (Clean)']);
});

test('history rows teach pairs, play counts and tonight', () => {
  const p = makePage();
  load(p, [
    track('One', 'A', 100, '8A'), track('Two', 'B', 100, '8A'), track('Three', 'C', 100, '8A'),
  ]);
  p.window.__rows = [
    { id: '1', session_id: '1', start_time: '10', name: 'One', artist: 'A', file_name: '' },
    { id: '2', session_id: '1', start_time: '20', name: 'Two (Clean)', artist: 'B', file_name: '' },
    { id: '3', session_id: '1', start_time: '25', name: 'Two (Dirty)', artist: 'B', file_name: '' },
    { id: '4', session_id: '2', start_time: '30', name: 'One', artist: 'A', file_name: '' },
    { id: '5', session_id: '2', start_time: '40', name: '', artist: '', file_name: '/Music/B - Two.mp3' },
    { id: '6', session_id: '2', start_time: '50', name: 'Unknown', artist: 'X', file_name: '' },
    { id: '7', session_id: '2', start_time: '60', name: 'Three', artist: 'C', file_name: '' },
  ];
  assert.equal(p.run('learnHistory(__rows)'), true);
  assert.deepEqual(JSON.parse(p.run('JSON.stringify(Object.fromEntries([...S.pairs].map(([k, m]) => [k, Object.fromEntries(m)])))')), {
    'one|a': { 'two|b': 2 },
    'two|b': { 'three|c': 1 },
  });
  assert.equal(p.run("S.byKey.get('two|b').total"), 2);
  assert.deepEqual(JSON.parse(p.run('JSON.stringify([...S.tonight].sort())')), ['one|a', 'three|c', 'two|b']);
  assert.equal(p.run('learnHistory(null)'), false);
});

// The history finds its songs by file name: through the index made whole on first use, or made
// in slices (a budget already spent still moves on by a batch), among thousands of files whose
// names share their length and most characters.
test('history rows find their songs by file name, the index made whole or in slices', () => {
  const p = makePage();
  const tracks = [];
  for (let i = 0; i < 3000; i++) {
    tracks.push(track(`Song ${String(i).padStart(4, '0')}`, `Artist ${i % 7}`, 100, '8A', 2000, 'Pop',
      { pfil: `x${String(i).padStart(4, '0')}.mp3` }));
  }
  tracks.push(track('Café', 'Zoë', 100, '8A', 2000, 'Pop', { pfil: 'カフェ.flac' }));
  load(p, tracks);
  const byFile = (names) => JSON.parse(p.run(`JSON.stringify(${JSON.stringify(names)}.map(function (f) {
    return playedKey('', '', f); }))`));
  const names = ['/Elsewhere/x0000.mp3', 'x1234.mp3', 'x2999.mp3', 'カフェ.flac', 'x3000.mp3', 'x123.mp3', '.mp3'];
  const want = ['song 0000|artist 0', 'song 1234|artist 2', 'song 2999|artist 3', 'cafe|zoe', '', '', ''];
  assert.deepEqual(byFile(names), want);
  p.run('S.byFile = null');
  let at = 0, steps = 0;
  while (at < p.run('S.entries.length')) {
    at = p.run(`indexFiles(${at}, 0)`);
    steps++;
  }
  assert.ok(steps > 1, 'made in more than one slice');
  assert.equal(p.run('S.byFile.done'), true);
  assert.deepEqual(byFile(names), want);
});

// A track only cued and ejected (Serato's played mark not set) was never heard: it is no play,
// no pair, not tonight, and suggestions still offer it; the on-air feed, once it has told of a
// song, is tonight instead.
test('only heard tracks are plays, pairs and tonight', () => {
  const p = makePage();
  load(p, [
    track('One', 'A', 100, '8A'), track('Two', 'B', 100, '8A'), track('Three', 'C', 100, '8A'),
    track('Four', 'D', 100, '8A'),
  ]);
  p.window.__rows = [
    { id: '1', session_id: '1', start_time: '10', name: 'One', artist: 'A', file_name: '', played: 1 },
    { id: '2', session_id: '1', start_time: '20', name: 'Four', artist: 'D', file_name: '', played: 0 },
    { id: '3', session_id: '1', start_time: '30', name: 'Two', artist: 'B', file_name: '', played: '1' },
    { id: '4', session_id: '2', start_time: '40', name: 'Three', artist: 'C', file_name: '', played: '1', deck: '1' },
    { id: '5', session_id: '2', start_time: '50', name: 'Four', artist: 'D', file_name: '', played: '0', deck: '2' },
    { id: '6', session_id: '2', start_time: '60', name: 'One', artist: 'A', file_name: '', played: 0, deck: '1' },
  ];
  assert.equal(p.run('learnHistory(__rows)'), true);
  const pairs = () => JSON.parse(p.run('JSON.stringify(Object.fromEntries([...S.pairs].map(([k, m]) => [k, Object.fromEntries(m)])))'));
  assert.deepEqual(pairs(), { 'one|a': { 'two|b': 1 } });
  assert.equal(p.run("S.byKey.get('four|d').total"), 0);
  assert.equal(p.run("S.byKey.get('one|a').total"), 1);
  assert.deepEqual(JSON.parse(p.run('JSON.stringify([...S.tonight])')), ['three|c']);
  assert.deepEqual(JSON.parse(p.run('JSON.stringify(S.tonightRows.map(r => [r.title, r.gk]))')), [['Three', 'three|c']]);
  // Suggestions after Two: Four and One (only cued tonight) stay, Three (heard) goes.
  const next = () => JSON.parse(p.run("JSON.stringify(keepList(S.byKey.get('two|b')).map(x => x.e.gk).sort())"));
  assert.deepEqual(next(), ['four|d', 'one|a']);

  // The feed's events, once one has come, are tonight (newest first), whatever the marks say.
  p.window.__air = { now: null, tonight: [
    { title: 'Four', artist: 'D', deck: 'R', audibleAt: 1765990000.5, file: '' },
    { title: 'Nobody Knows', artist: 'Z', deck: 'L', audibleAt: 1765990200, file: '' },
    { title: 'One', artist: 'A', deck: 'L', audibleAt: 1765990400, file: '' },
  ] };
  assert.equal(p.run('takeOnAir(__air)'), true);
  assert.deepEqual(JSON.parse(p.run('JSON.stringify(S.tonightRows.map(r => [r.title, r.deck, r.gk]))')),
    [['One', 'L', 'one|a'], ['Nobody Knows', 'L', ''], ['Four', 'R', 'four|d']]);
  assert.deepEqual(next(), ['three|c']);
  // An empty feed (no event yet) leaves the marks in charge; garbage is refused.
  assert.equal(p.run('takeOnAir({ now: null, tonight: [] })'), true);
  assert.deepEqual(JSON.parse(p.run('JSON.stringify([...S.tonight])')), ['three|c']);
  for (const bad of ['null', '"x"', '{ now: null }', '{ tonight: 5 }']) {
    assert.equal(p.run(`takeOnAir(${bad})`), false, bad);
  }
  // The history query reads the mark.
  assert.match(p.run('HISTORY_SQL'), /\bplayed\b/);
});

test('page keepList: tempo window, genre filter, off-key songs last', () => {
  const p = makePage();
  load(p, [
    track('Now', 'A', 100, '8A', 2000, 'Hip Hop'),
    track('In Key Close', 'B', 101, '9A', 2010, 'Rap'),
    track('Off Key Close', 'C', 100, '2A', 2010, 'Hip Hop'),
    track('Too Fast', 'D', 110, '8A', 2010, 'Hip Hop'),
    track('Half Time', 'E', 50.5, '8A', 2010, 'Trap'),
    track('Other Genre', 'F', 100, '8A', 2010, 'Country'),
    track('Same Artist Far', 'A', 109, '8A', 2000, 'Hip Hop'),
    track('No Tempo', 'G', '', '8A', 2010, 'Hip Hop'),
  ]);
  const list = JSON.parse(p.run("JSON.stringify(keepList(S.byKey.get('now|a')).map(x => [x.c[0], !!x.overflow, x.why, x.t.f]))"));
  assert.deepEqual(list.map((x) => x[0]), ['In Key Close', 'Half Time', 'Same Artist Far', 'Off Key Close']);
  assert.deepEqual(list[3], ['Off Key Close', true, '', 1]);
  assert.equal(list[1][3], 2);
  assert.equal(list[2][2], 'SAME ARTIST');
  p.run('S.anyKey = true');
  const any = JSON.parse(p.run("JSON.stringify(keepList(S.byKey.get('now|a')).map(x => !!x.overflow))"));
  assert.ok(any.every((o) => !o));
});

test('search finds the same songs before and after its index is made in slices', () => {
  const p = makePage();
  load(p, [
    track('Work It (Clean)', 'Missy Elliott', 101, 'Am', 2002, 'Hip Hop'),
    track('Work It (Dirty)', 'Missy Elliott', 101, 'Am', 2002, 'Hip Hop'),
    track('Get Ur Freak On', 'Missy Elliott', 89, 'Dm', 2001, 'Hip Hop'),
    track('Café Olé', 'Sérgio Mendes', 100, 'Fm', 2006, 'World'),
    track('Hot in Herre', 'Nelly', 107, 'Bm', 2002, 'Hip Hop'),
  ]);
  const find = (q) => JSON.parse(p.run(`JSON.stringify(searchLibrary(${JSON.stringify(q)}, 0).map(x => x.e.gk))`));
  const queries = ['missy', 'work dirty', 'cafe', 'nelly herre', 'nobody'];
  const before = queries.map(find);
  p.run('S.entries.forEach(function (e) { e.hay = ""; })');
  // A budget already spent still does one batch, so every call moves on.
  assert.equal(p.run('indexSearch(0, 0)'), 4);
  assert.equal(p.run('S.entries.every(function (e) { return !!e.hay; })'), true);
  assert.deepEqual(queries.map(find), before);
  assert.deepEqual(before[0], ['work it|missy elliott', 'get ur freak on|missy elliott']);
  assert.deepEqual(before[2], ['cafe ole|sergio mendes']);
  assert.deepEqual(before[4], []);
});

test('search matches any script, ignoring case and accents', () => {
  const p = makePage();
  load(p, [
    track('Мама', 'Иван Купала', 100, 'Am'),
    track('Папа', 'Иван Купала', 100, 'Am'),
    track('Ёлка', 'Кино', 100, 'Am'),
    track('夜に駆ける', 'YOASOBI', 130, 'Am'),
    track('群青', 'YOASOBI', 130, 'Am'),
    track('ダンス', 'Someone', 120, 'Am'),
    track('Halo', 'Beyoncé', 80, 'Am'),
    track('Straße', 'Müller', 124, 'Am'),
    track('Work It', 'Missy Elliott', 101, 'Am'),
  ]);
  const find = (q) => JSON.parse(p.run(`JSON.stringify(searchLibrary(${JSON.stringify(q)}, 0)
    .map(x => x.c[0]).sort())`));
  const cases = [
    ['мама', ['Мама']],
    ['МАМА', ['Мама']],
    ['«Мама»', ['Мама']],
    ['иван купала', ['Мама', 'Папа']],
    ['елка', ['Ёлка']],                     // ё without its dots
    ['ЁЛКА', ['Ёлка']],
    ['夜に', ['夜に駆ける']],
    ['夜に駆ける\u3000yoasobi', ['夜に駆ける']],
    ['YOASOBI夜に駆ける', ['夜に駆ける']],   // kanji and kana against a Latin name: two words
    ['yoasobi', ['夜に駆ける', '群青']],
    ['ダンス', ['ダンス']],
    ['beyonce', ['Halo']],
    ['Beyoncé', ['Halo']],
    ['BEYONCE\u0301', ['Halo']],
    ['strasse', ['Straße']],
    ['muller', ['Straße']],
    ['missy work', ['Work It']],
    ['мамаа', []],
  ];
  for (const [q, want] of cases) assert.deepEqual(find(q), want, q);
  // The same songs once the search index is made in slices.
  p.run('S.entries.forEach(function (e) { e.hay = ""; })');
  p.run('indexSearch(0, 1e12)');
  for (const [q, want] of cases) assert.deepEqual(find(q), want, `${q}, indexed`);
});

test('versions that disagree on tempo mark their song as drifting', () => {
  const p = makePage();
  const cases = [
    ['same tempo', [100, 100], false], ['within 3 BPM', [100, 103], false], ['past 3 BPM', [100, 103.5], true],
    ['half time', [100, 50.5], false], ['double time, off', [70, 147], true], ['one without a tempo', [100, null], false],
  ];
  for (const [name, bpms, want] of cases) {
    load(p, bpms.map((b) => track('Song (Clean)', 'Artist', b, 'Am', 2001, 'Pop')));
    assert.equal(p.run('S.entries[0].drift'), want, name);
  }
});

test('search shows the version that holds the words, within the clean-only switch', () => {
  const p = makePage();
  load(p, [
    track('Bad (Dirty)', 'Pitbull', 128, '8A'),
    track('Bad (Clean)', 'Pitbull', 128, '8A'),
    track('Bad (Intro)', 'Pitbull', 128, '8A'),
    track('Other', 'Pitbull', 100, '9A'),
  ]);
  const cases = [
    // [clean-only, query, title shown for the song "bad"]
    [false, 'pitbull clean', 'Bad (Clean)'],
    [false, 'pitbull intro', 'Bad (Intro)'],
    [false, 'bad dirty', 'Bad (Dirty)'],
    [false, 'pitbull bad', 'Bad (Dirty)'],        // every version holds the words: the usual pick
    [false, 'clean dirty', 'Bad (Dirty)'],        // the words spread over versions: the usual pick
    [true, 'pitbull intro', 'Bad (Intro)'],
    [true, 'bad dirty', 'Bad (Clean)'],           // never a dirty one with the switch on
  ];
  for (const [clean, q, want] of cases) {
    p.run(`S.clean = ${clean}; S.entries.forEach(function (e) { e.pc0 = e.pc1 = undefined; })`);
    const shown = JSON.parse(p.run(`JSON.stringify(searchLibrary(${JSON.stringify(q)}, 0)
      .filter(x => x.e.gk === 'bad|pitbull').map(x => x.c[0]))`));
    assert.deepEqual(shown, [want], `${clean ? 'clean only, ' : ''}${q}`);
  }
});

test('tempo chips show the tempo a song plays at first, its own tempo second', () => {
  const p = makePage();
  const cases = [
    // [playing BPM, song BPM, chip]
    [98.4, 170, '85 −13.4\n170 HALVED'],
    [135.1, 89.4, '178.8 +43.7\n89.4 DOUBLED'],
    [128, 64, '128\n64 DOUBLED'],
    [100, 103.5, '103.5 +3.5'],
    [100, 100, '100'],
    [0, 120, '120'],            // nothing playing with a tempo: no distance
    [100, 0, '—'],
  ];
  for (const [a, b, want] of cases) {
    assert.equal(p.run(`bpmText({ b: ${b} }, tempo(${a}, ${b}), { b: ${a} })`), want, `${a} -> ${b}`);
  }
});

test('the info line reads as a short Serato state', () => {
  const p = makePage();
  const cases = [
    ['', '', 'LOOKING FOR SERATO…'],
    ['SERATO 5 (master.sqlite 4s ago) · LIVE D1 · WATCH: D1 PLAYING · D2 STOPPED (CLOCKS 1:02 / 0:00)', 'ok', 'SERATO READ'],
    ['SERATO 5 · LIVE D2 · WATCH: SERATO NOT FOUND (GUESSING FROM LOADS)', 'bad', 'SERATO NOT FOUND'],
    ['SERATO 5 · LIVE D2 · WATCH: SCREEN RECORDING IS OFF (GUESSING FROM LOADS)', 'warn', 'SCREEN NOT READ: SCREEN RECORDING IS OFF'],
    ["SERATO 5 · LIVE D1 · WATCH: CAN'T SEE SERATO (GUESSING FROM LOADS)", 'warn', "SCREEN NOT READ: CAN'T SEE SERATO"],
    ['HISTORY 12.session · 40 SONGS · SAVED 5S AGO ¶ DATABASE V2 SAVED 3d AGO', 'warn', 'DECKS FROM HISTORY FILES'],
    ['NO HISTORY FOLDER: /home/dj/Music/_Serato_/History/Sessions ¶ NO SQLITE DATABASE FOUND', 'bad', 'SERATO NOT FOUND'],
    ['NO HISTORY SESSION FILE YET ¶ DATABASE V2 SAVED ? AGO', 'bad', 'SERATO NOT FOUND'],
  ];
  for (const [line, kind, text] of cases) {
    p.window.__l = line;
    const st = JSON.parse(p.run('JSON.stringify(seratoState(__l))'));
    assert.deepEqual([st.kind, st.text], [kind, text], line);
  }
  p.window.__l = cases[5][0];
  assert.equal(p.run('seratoState(__l).detail'), '12.session · 40 SONGS · SAVED 5S AGO');
});

test('a short next list says what limited it and offers a wider tempo window', () => {
  const p = makePage();
  load(p, [
    track('Fast One', 'A', 152.6, '8A', 2010, 'House'),
    track('Near', 'B', 150, '8A', 2010, 'House'),
    track('Off Key', 'C', 153, '2B', 2010, 'House'),
    track('Wider', 'D', 160, '8A', 2010, 'House'),
  ]);
  const reason = () => JSON.parse(p.run("JSON.stringify(shortListReason(S.byKey.get('fast one|a'), keepList(S.byKey.get('fast one|a'))))"));
  assert.deepEqual(reason(), { text: 'ONLY 1 SONG IN KEY WITHIN ±6 BPM OF 152.6 · 1 MORE OFF KEY · SAME STYLE: HOUSE/DANCE GROUP', widen: 8 });
  p.run('S.range = 12; S.clean = true');
  assert.deepEqual(reason(), { text: 'ONLY 2 SONGS IN KEY WITHIN ±12 BPM OF 152.6 · 1 MORE OFF KEY · SAME STYLE: HOUSE/DANCE GROUP · CLEAN ONLY', widen: 0 });
  p.run('S.anyGenre = true');
  assert.deepEqual(reason(), { text: 'ONLY 2 SONGS IN KEY WITHIN ±12 BPM OF 152.6 · 1 MORE OFF KEY · CLEAN ONLY', widen: 0 });
  p.run('S.anyGenre = false');
  // A long list needs no reason.
  const many = [track('Now', 'A', 100, '8A')];
  for (let i = 0; i < 8; i++) many.push(track(`Song ${i}`, `Artist ${i}`, 100 + i / 4, '8A'));
  load(p, many);
  p.run('S.range = 6; S.clean = false');
  assert.equal(p.run("shortListReason(S.byKey.get('now|a'), keepList(S.byKey.get('now|a')))"), null);
});

test("tonight is the newest session's songs, newest first, with times and decks", () => {
  const p = makePage();
  p.window.__rows = [
    { id: '1', session_id: '7', start_time: '1700000000', name: 'Old Set', artist: 'A', file_name: '', deck: '1' },
    { id: '2', session_id: '8', start_time: '1700100000', name: 'First', artist: 'B', file_name: '', deck: '1' },
    { id: '3', session_id: '8', start_time: '1700100300', name: '', artist: '', file_name: '/m/C - Second.mp3', deck: '2' },
    { id: '4', session_id: '8', start_time: '', name: 'Third', artist: 'D', file_name: '', deck: null },
  ];
  assert.deepEqual(JSON.parse(p.run('JSON.stringify(tonightRows(__rows))')), [
    { at: 0, title: 'Third', artist: 'D', deck: '', gk: '' },
    { at: 1700100300, title: 'C - Second', artist: '', deck: '2', gk: '' },
    { at: 1700100000, title: 'First', artist: 'B', deck: '1', gk: '' },
  ]);
  assert.deepEqual(JSON.parse(p.run('JSON.stringify(tonightRows([]))')), []);
});

test('the first songs of a long ranking are those a full stable sort gives', () => {
  const p = makePage();
  // Many candidates with tied scores, some past the tempo window, some off key.
  p.run(`var __kept = []; for (var i = 0; i < 3000; i++) __kept.push({ id: i, score: (i * 7919) % 23,
    outBpm: i % 5 === 0, offKey: i % 3 === 0 });`);
  for (const [anyKey, count] of [[false, 30], [false, 2500], [true, 30], [false, 0]]) {
    const got = p.run(`S.anyKey = ${anyKey}; JSON.stringify(keyOrder(__kept.slice(), ${count}).map(x => [x.id, !!x.overflow]))`);
    const all = p.run(`JSON.stringify(keyOrder(__kept.slice()).slice(0, ${count}).map(x => [x.id, !!x.overflow]))`);
    assert.equal(got, all, `any key ${anyKey}, ${count} songs`);
  }
});

test('the default version is a whole song: edits next, acapellas and other parts last', () => {
  const cases = [
    // [clean-only, versions, default]
    [false, ['Break Me Up (Acapella)', 'Break Me Up (Intro - Clean)', 'Break Me Up (Club Mix)', 'Break Me Up (Short Edit)'],
      'Break Me Up (Club Mix)'],
    [true, ['Break Me Up (Acapella)', 'Break Me Up (Intro - Clean)', 'Break Me Up (Club Mix)', 'Break Me Up (Short Edit)'],
      'Break Me Up (Intro - Clean)'],
    [false, ['Go (Instrumental)', 'Go (Radio Edit)'], 'Go (Radio Edit)'],
    // A clean radio edit is clean, but a whole version the switch allows comes first.
    [true, ['Go (Radio Edit)', 'Go (Extended Mix)'], 'Go (Extended Mix)'],
    [false, ['Go (Dirty)', 'Go (Clean)', 'Go (Transition 128-100)'], 'Go (Dirty)'],
    // Only parts: the most playable of them.
    [false, ['Go (Acapella)', 'Go (Quick Hit)'], 'Go (Quick Hit)'],
    [false, ['Go (Acapella)', 'Go (Instrumental)'], 'Go (Instrumental)'],
    [true, ['Go [Dirty]', 'Go (Acapella)'], 'Go (Acapella)'],
    // The title's own words are no tag.
    [false, ['Instrumental Love (Acapella)', 'Instrumental Love'], 'Instrumental Love'],
  ];
  for (const [clean, titles, want] of cases) {
    const p = makePage();
    load(p, titles.map((t) => track(t, 'Artist', 100, '8A')));
    assert.equal(p.run('S.entries.length'), 1, titles.join(', '));
    p.run(`S.clean = ${clean}`);
    assert.equal(p.run('pick(S.entries[0])[0]'), want, `${clean ? 'clean only: ' : ''}${titles.join(', ')}`);
    // The version list starts with the default.
    assert.equal(p.run('versionsOf(S.entries[0])[0][0]'), want);
  }
});

test('the version list: every version the switch allows, in the order the pick prefers them', () => {
  const p = makePage();
  load(p, ['Go (Acapella)', 'Go (Dirty)', 'Go (Clean)', 'Go (Radio Edit)', 'Go [Quick Hit]', 'Go (Extended Mix)']
    .map((t) => track(t, 'Artist', 100, '8A')));
  const list = () => JSON.parse(p.run('JSON.stringify(versionsOf(S.entries[0]).map(c => [c[0], versionLabel(kindOf(c))]))'));
  assert.deepEqual(list(), [
    ['Go (Dirty)', 'FULL'], ['Go (Clean)', 'FULL'], ['Go (Extended Mix)', 'FULL'], ['Go (Radio Edit)', 'SHORT EDIT'],
    ['Go [Quick Hit]', 'QUICK HIT'], ['Go (Acapella)', 'ACAPELLA'],
  ]);
  p.run('S.clean = true');
  assert.deepEqual(list().map((x) => x[0]),
    ['Go (Clean)', 'Go (Extended Mix)', 'Go (Radio Edit)', 'Go [Quick Hit]', 'Go (Acapella)']);
  // A search that names a part shows that part.
  p.run('S.clean = false');
  assert.deepEqual(JSON.parse(p.run("JSON.stringify(searchLibrary('go acapella', 0).map(x => x.c[0]))")), ['Go (Acapella)']);
  assert.deepEqual(JSON.parse(p.run("JSON.stringify(searchLibrary('go', 0).map(x => x.c[0]))")), ['Go (Dirty)']);
});

test('search by tempo and key: bpm:, key:, ~ for keys that mix, a bare number as a tempo too', () => {
  const p = makePage();
  load(p, [
    track('Fast Lane', 'A', 128, '8A'),
    track('Slow Jam', 'B', 64.5, '9A'),
    track('Mid (Transition 128-100)', 'C', 100, '8B'),
    track('Near', 'D', 125.5, '7A'),
    track('Far', 'E', 140, '3A'),
    track('Minor Thing', 'F', 120, 'Am'),
    track('Clash', 'G', 121, '2B'),
    track('Song 128', 'H', 90, '5A'),
  ]);
  const cases = [
    ['128', ['Fast Lane', 'Slow Jam', 'Mid (Transition 128-100)', 'Near', 'Song 128']],
    ['bpm:120-128', ['Fast Lane', 'Near', 'Minor Thing', 'Clash']],
    ['bpm:128-120', ['Fast Lane', 'Near', 'Minor Thing', 'Clash']],
    ['bpm:128', ['Fast Lane']],
    ['key:8A', ['Fast Lane', 'Minor Thing']],
    ['key:Am', ['Fast Lane', 'Minor Thing']],
    ['~8A', ['Fast Lane', 'Slow Jam', 'Mid (Transition 128-100)', 'Near', 'Minor Thing']],
    ['key:~8a bpm:120-130', ['Fast Lane', 'Near', 'Minor Thing']],
    ['~8A fast', ['Fast Lane']],
    ['128 near', ['Near']],
    ['250', []],                          // out of the tempo range: text only
    ['key:Z9', []],                        // no key: the words "key" and "z9"
  ];
  for (const [q, want] of cases) {
    const got = JSON.parse(p.run(`JSON.stringify(searchLibrary(${JSON.stringify(q)}, 0).map(x => x.c[0]))`));
    assert.deepEqual(got.sort(), want.slice().sort(), q);
  }
});

test('search results sort by the column the DJ taps, songs without a value last', () => {
  const p = makePage();
  load(p, [
    track('Bravo', 'Zed', 100, '10A', 2001),
    track('alpha', 'Yan', 90, '2B', 1999),
    track('Charlie', '', 120, '', null),
    track('Delta', 'Abe', 0, '2A', 2010),
  ]);
  p.window.__rows = [
    { id: '1', session_id: '1', start_time: '100', name: 'Delta', artist: 'Abe', file_name: '' },
    { id: '2', session_id: '1', start_time: '200', name: 'Bravo', artist: 'Zed', file_name: '' },
    { id: '3', session_id: '2', start_time: '300', name: 'Delta', artist: 'Abe', file_name: '' },
  ];
  p.run('learnHistory(__rows)');
  const cases = [
    ['title', false, ['alpha', 'Bravo', 'Charlie', 'Delta']],
    ['title', true, ['Delta', 'Charlie', 'Bravo', 'alpha']],
    ['artist', false, ['Delta', 'alpha', 'Bravo', 'Charlie']],
    ['bpm', false, ['alpha', 'Bravo', 'Charlie', 'Delta']],
    ['bpm', true, ['Charlie', 'Bravo', 'alpha', 'Delta']],
    ['key', false, ['Delta', 'alpha', 'Bravo', 'Charlie']],
    ['year', true, ['Delta', 'Bravo', 'alpha', 'Charlie']],
    ['played', true, ['Delta', 'Bravo', 'alpha', 'Charlie']],
    ['', false, ['Bravo', 'alpha', 'Charlie', 'Delta']],          // no column: as found
    ['constructor', false, ['Bravo', 'alpha', 'Charlie', 'Delta']],
  ];
  p.run("var __found = S.entries.map(function (e) { return { e: e, c: pick(e) }; })");
  for (const [by, desc, want] of cases) {
    const got = JSON.parse(p.run(`JSON.stringify(sortResults(__found, ${JSON.stringify(by)}, ${desc}).map(x => x.c[0]))`));
    assert.deepEqual(got, want, `${by}${desc ? ' down' : ''}`);
  }
});

test('the style lock names the genre family it keeps to, and the DJ can turn it off', () => {
  const p = makePage();
  load(p, [
    track('Now', 'A', 104, '8A', 2020, 'Afrobeats'),
    track('Dancehall Tune', 'B', 103, '8A', 2020, 'Dancehall'),
    track('Reggaeton Tune', 'C', 104, '8A', 2020, 'Reggaeton'),
    track('House Tune', 'D', 105, '8A', 2020, 'House'),
    track('Untagged', 'E', 104, '8A', 2020),
  ]);
  const names = () => JSON.parse(p.run("JSON.stringify(keepList(S.byKey.get('now|a')).map(x => x.c[0]).sort())"));
  const cases = [['Afrobeats', 'SAME STYLE: REGGAE/AFRO GROUP'], ['Reggaeton', 'SAME STYLE: LATIN/REGGAETON GROUP'],
    ['Hip-Hop', 'SAME STYLE: HIP HOP/RAP GROUP'], ['Polka', ''], ['', '']];
  for (const [genre, want] of cases) {
    assert.equal(p.run(`styleText(styleLock({ g: ${JSON.stringify(genre)} }))`), want, genre);
  }
  assert.deepEqual(names(), ['Dancehall Tune']);
  p.run('S.anyGenre = true');
  assert.equal(p.run("styleLock(S.byKey.get('now|a'))"), '');
  assert.deepEqual(names(), ['Dancehall Tune', 'House Tune', 'Reggaeton Tune', 'Untagged']);
});

test('a request finds its song loosely: featured artists, "by", one typo in a long word', () => {
  const p = makePage();
  load(p, [
    track('Get Low (Clean)', 'Lil Jon & The East Side Boyz', 101, '2A'),
    track('Get Low (Dirty)', 'Lil Jon & The East Side Boyz', 101, '2A'),
    track('Low', 'Flo Rida ft T-Pain', 128, '8A'),
    track('Halo', 'Beyoncé', 80, '5B'),
    track('Crazy In Love', 'Beyonce ft Jay-Z', 99, '8A'),
    track('Single Ladies', 'Beyonce', 96, '1B'),
    track('Mr. Brightside', 'The Killers', 148, '1B'),
  ]);
  const match = (text) => JSON.parse(p.run(`JSON.stringify((function (m) { return m && [m.c[0], m.typos]; })(requestMatch(${JSON.stringify(text)})))`));
  const cases = [
    ['Get Low ft. Ying Yang Twins', ['Get Low (Dirty)', 0]],
    ['get low (feat. ying yang twins)', ['Get Low (Dirty)', 0]],
    ['low flo rida', ['Low', 0]],
    ['halo by beyonse', ['Halo', 1]],
    ['Single Laides', ['Single Ladies', 1]],        // two letters swapped
    ['Mr Brightsde', ['Mr. Brightside', 1]],        // a letter missing
    ['crazy in lovee', ['Crazy In Love', 1]],        // a letter too many in a word of five
    ['Crazy in loev', null],                          // four letters: no typo allowed
    ['Brightsdie Killerz', ['Mr. Brightside', 2]],   // one typo in each long word
    ['Brihgtsdie', null],                             // two typos in one word
    ['Despacito', null],
    ['', null],
  ];
  for (const [text, want] of cases) {
    assert.deepEqual(match(text), want, text);
  }
  // With CLEAN ONLY the clean version is the one to load.
  p.run('S.clean = true');
  assert.deepEqual(match('Get Low ft. Ying Yang Twins'), ['Get Low (Clean)', 0]);
});

test('requests: duplicates counted, times kept, done when heard after they were asked, kept a while', () => {
  const p = makePage();
  load(p, [track('Get Low (Clean)', 'Lil Jon', 101, '2A'), track('Halo', 'Beyonce', 80, '5B')]);
  const T = 1765990000000;
  p.run(`var R = []; addRequestTo(R, 'Get Low', ${T}); addRequestTo(R, 'get low ft ying yang twins', ${T + 60000});
    addRequestTo(R, '  Despacito ', ${T + 120000}); addRequestTo(R, 'despacito!', ${T + 180000});
    addRequestTo(R, 'Halo', ${T + 240000}); addRequestTo(R, '   ', ${T});`);
  assert.deepEqual(JSON.parse(p.run('JSON.stringify(R.map(r => [r.text, r.n, r.times.length, r.at, r.gk]))')), [
    ['Get Low', 2, 2, T, 'get low|lil jon'],
    ['Despacito', 2, 2, T + 120000, ''],
    ['Halo', 1, 1, T + 240000, 'halo|beyonce'],
  ]);
  // Heard: Get Low after it was asked (the played mark's load time), Halo before it was asked.
  p.window.__rows = [
    { id: '1', session_id: '5', start_time: String(T / 1000 - 600), name: 'Halo', artist: 'Beyonce', played: 1 },
    { id: '2', session_id: '5', start_time: String(T / 1000 + 300), name: 'Get Low (Clean)', artist: 'Lil Jon', played: 0 },
  ];
  p.run('learnHistory(__rows)');
  assert.equal(p.run(`requestsHeard(R, ${T + 400000})`), 0);   // loaded, not heard yet
  p.window.__rows[1].played = 1;
  p.run('learnHistory(__rows)');
  assert.equal(p.run(`requestsHeard(R, ${T + 400000})`), 1);
  assert.deepEqual(JSON.parse(p.run('JSON.stringify(R.map(r => [r.done, r.air]))')), [[true, true], [false, false], [false, false]]);
  // The song on air now (the feed) counts too.
  p.run(`S.onAir = { now: { title: 'Halo', artist: 'Beyonce', audibleAt: ${T / 1000 + 500} }, tonight: [] }`);
  assert.equal(p.run(`requestsHeard(R, ${T + 500000})`), 1);
  // Asked again once done: a new request.
  p.run(`addRequestTo(R, 'Get Low', ${T + 600000})`);
  assert.equal(p.run('R.length'), 4);

  // Stored requests come back made whole; done ones go after a night, open ones after a week.
  const kept = (list, now) => JSON.parse(p.run(`JSON.stringify(keptRequests(${JSON.stringify(list)}, ${now}).map(r => r.text))`));
  const H = 3600 * 1000;
  const stored = [
    { text: 'done last night', done: true, doneAt: T - 13 * H, at: T - 14 * H },
    { text: 'done tonight', done: true, doneAt: T - 2 * H, at: T - 3 * H },
    { text: 'open for days', done: false, at: T - 6 * 24 * H },
    { text: 'open too long', done: false, at: T - 8 * 24 * H },
    { text: 'from an older page' }, null, { text: 5 }, 'x',
  ];
  assert.deepEqual(kept(stored, T), ['done tonight', 'open for days', 'from an older page']);
  assert.deepEqual(kept('garbage', T), []);
});

test('Return loads onto the free deck: the one not live, else an empty one, else L', () => {
  const p = makePage();
  const a = { t: 'a' };
  const cases = [
    [{ L: a, R: a }, 'L', 'R'], [{ L: a, R: a }, 'R', 'L'], [{ L: null, R: null }, '', 'L'],
    [{ L: a, R: null }, '', 'R'], [{ L: null, R: a }, '', 'L'], [{ L: a, R: a }, '', 'L'],
    [{ L: null, R: null }, 'R', 'L'],
  ];
  for (const [decks, live, side] of cases) {
    p.window.__d = decks;
    assert.equal(p.run(`freeSide(__d, ${JSON.stringify(live)})`), side, `${JSON.stringify(decks)} live ${live}`);
  }
});
