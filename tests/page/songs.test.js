'use strict';
// The page's song rules (coreTitle, allArtists, fileTitle and the library's grouping) against
// tests/songs/song_cases.json, the one table of cases the native rules (src/songs) are held to
// as well: a case added there runs on both.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { makePage, ROOT } = require('./harness.js');

const cases = require(path.join(ROOT, 'tests', 'songs', 'song_cases.json'));

// fn(input) in the page, brought out as plain data.
function call(p, fn, input) {
  return JSON.parse(p.run(`JSON.stringify(${fn}(${JSON.stringify(input)}))`));
}

test('core titles, artists and file titles are those of the table', () => {
  const p = makePage();
  for (const [list, fn] of [['coreTitle', 'coreTitle'], ['allArtists', 'allArtists'], ['fileTitle', 'fileTitle']]) {
    assert.ok(cases[list].length, list);
    for (const [input, want] of cases[list]) assert.deepEqual(call(p, fn, input), want, `${fn}(${JSON.stringify(input)})`);
  }
});

test("the library groups the table's versions into its songs, under their keys", () => {
  const p = makePage();
  const tracks = [], want = [];
  for (const song of cases.songs) {
    for (const [title, artist] of song.tracks) {
      tracks.push({ tsng: title, tart: artist });
      want.push(song.key);
    }
  }
  assert.equal(new Set(cases.songs.map((s) => s.key)).size, cases.songs.length, 'two songs of the table share a key');
  p.window.__doc = { mtime: 1700000000, sawPlays: false, tracks };
  p.run('buildLibrary(__doc)');
  const got = JSON.parse(p.run('(function () { var k = [];' +
    ' S.entries.forEach(function (e) { e.copies.forEach(function (c) { k[c[2]] = e.gk; }); });' +
    ' return JSON.stringify(k); })()'));
  tracks.forEach((t, i) => assert.equal(got[i], want[i], JSON.stringify(t)));
  assert.equal(got.length, tracks.length);
});
