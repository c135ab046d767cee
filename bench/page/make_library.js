/* A made-up Serato library document of any size, shaped like the native reader's output:
 * versions of a song (Clean, Dirty, Intro), musical and Camelot keys, half the tracks played.
 * Deterministic for a seed. Works as a Node module and as a plain script in the page. */
(function (root) {
  'use strict';
  function makeLibrary(n, seed) {
    var s = (seed || 1) >>> 0;
    function rnd() {   // mulberry32
      s = (s + 0x6d2b79f5) >>> 0;
      var t = s;
      t = Math.imul(t ^ (t >>> 15), t | 1);
      t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
      return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    }
    function of(list) { return list[Math.floor(rnd() * list.length)]; }
    var first = ['Midnight', 'Golden', 'Electric', 'Velvet', 'Neon', 'Summer', 'Broken', 'Sweet', 'Wild', 'Silver',
      'Crystal', 'Lonely', 'Dancing', 'Burning', 'Secret', 'Paper', 'Sugar', 'City', 'Ocean', 'Fever', 'Higher',
      'Body', 'Heart', 'Falling', 'Shadow', 'Cherry', 'Rocket', 'Diamond', 'Thunder', 'Magic', 'Corazón', 'Café'];
    var second = ['Love', 'Lights', 'Dreams', 'Nights', 'Groove', 'Fire', 'Rain', 'Girl', 'Boy', 'Party', 'Motion',
      'Feeling', 'Money', 'Roads', 'Skies', 'Touch', 'Rhythm', 'Soul', 'Vibes', 'Thing', 'Sound', 'Waves', 'Kiss',
      'Games', 'Ride', 'Tonight', 'Forever', 'Again', 'Alone', 'Together'];
    var names = ['Nova', 'Jay', 'Luna', 'Marcus', 'Kali', 'Dre', 'Tasha', 'Leo', 'Mila', 'Rico', 'Zane', 'Aaliyah',
      'Cruz', 'Ivy', 'Omar', 'Sade', 'Theo', 'Yara', 'Bruno', 'Keisha', 'Nico', 'Rosa', 'Andre', 'Lil Vee', 'Amara',
      'Benny', 'Celine', 'Dario', 'Elle', 'Felix', 'Gia', 'Hugo', 'Inez', 'Jalen', 'Kenzo', 'Lola', 'Mateo', 'Nia',
      'Otis', 'Paz', 'Quincy', 'Remy', 'Sol', 'Tariq', 'Uma', 'Vince', 'Willa', 'Xavi', 'Yuki', 'Zora', 'DJ Kato',
      'MC Rell', 'Big Tuck', 'Young Ace', 'Lady Bree', 'Kid Mesa', 'Baby Jules', 'King Rome', 'Saint Clair', 'Papi Leo',
      'Zoë', 'José', 'Björn', 'Renée', 'Chloé'];
    var last = ['Stone', 'Rivers', 'Knight', 'Vega', 'Monroe', 'Blaze', 'Carter', 'Santos', 'Hayes', 'Brooks',
      'Quinn', 'Reyes', 'West', 'Royal', 'Jones', 'Lane', 'Frost', 'Cole', 'Alvarez', 'Bishop', 'Castillo', 'Dunn',
      'Ellis', 'Nuñez', 'Müller', 'García', 'Fox', 'Grant', 'Holt', 'Ibarra', 'Jordan', 'Kane', 'Lowe', 'Mercer', 'Nash', 'Ortiz', 'Price',
      'Ramos', 'Shaw', 'Torres', 'Underwood', 'Vance', 'Wolfe', 'Young', 'Zamora', 'Banks', 'Cruz', 'Diaz',
      'Ford', 'Gray', 'Hart', 'Irons', 'James', 'Khan', 'Lopez', 'Moss', 'Noble', 'Owens', 'Pierce', 'Reid', 'Sims'];
    var bands = ['The Night Shift', 'Velvet Machine', 'Sunset Club', 'Paper Planes', 'Electric Youth', 'Golden Hour',
      'Los Tigres', 'Soul Patrol', 'Bass Union', 'Disco Kids', 'Honey Trap', 'Avenue B'];
    var genres = [['Hip Hop', 88, 102], ['R&B', 68, 100], ['Pop', 100, 128], ['House', 120, 128], ['Reggaeton', 88, 100],
      ['Dance', 122, 130], ['Rock', 110, 150], ['Country', 80, 120], ['Disco', 110, 124], ['Dancehall', 90, 104],
      ['Afrobeats', 100, 112], ['Latin', 92, 110], ['', 90, 128]];
    var keys = ['Am', 'Em', 'G#m', 'Ebm', 'Cm', 'Fm', 'F#m', 'Gm', 'Bbm', 'Bm', 'C#m', 'Dm', 'C', 'G', 'D', 'A', 'E',
      'Eb', 'Bb', 'F', '8A', '9A', '4A', '11B', '5A', ''];
    var tags = [[' (Clean)', ' (Dirty)'], [' (Clean Intro)', ' (Dirty Intro)'], [' (Intro)'], [''], [' (Extended Mix)'],
      [' (Quick Hit Clean)'], [' (Redrum)']];
    var artists = [];
    for (var a = 0; a < Math.max(60, Math.floor(n / 12)); a++) {
      var r = rnd();
      artists.push(r < 0.15 ? of(bands) + (a > 11 ? ' ' + (a % 97) : '') : of(names) + ' ' + of(last) +
        (rnd() < 0.15 ? ' ft ' + of(names) + ' ' + of(last) : ''));
    }
    var tracks = [], now = 1765000000;
    while (tracks.length < n) {
      var g = of(genres);
      var title = of(first) + ' ' + of(second) + (rnd() < 0.3 ? ' ' + of(second) : '');
      var artist = of(artists);
      var bpm = (g[1] + rnd() * (g[2] - g[1]));
      var key = of(keys), year = String(1975 + Math.floor(rnd() * 50));
      var added = now - Math.floor(rnd() * 2500) * 86400;
      var versions = of(tags);
      for (var v = 0; v < versions.length && tracks.length < n; v++) {
        var t = {
          tsng: title + versions[v], tart: artist, tgen: g[0], tbpm: bpm.toFixed(2), tkey: key, ttyr: year,
          tadd: String(added), pfil: artist + ' - ' + title + versions[v] + '.mp3',
          tlen: '0' + (2 + Math.floor(rnd() * 4)) + ':' + String(10 + Math.floor(rnd() * 49)) + '.' + String(10 + Math.floor(rnd() * 89)),
          uadd: added, bmis: 0, bply: 0
        };
        if (rnd() < 0.5) t.utpc = Math.floor(rnd() * 40);
        tracks.push(t);
      }
    }
    return { mtime: now + 1234, sawPlays: true, tracks: tracks };
  }
  // The same library in the column form the native reader sends the page: every tag a column of
  // one value per track (null where the track has none), tags no track has left out, and a text
  // column whose values repeat as its distinct values and an index per track (-1: none).
  var TAGS = ['tsng', 'tart', 'tgen', 'tbpm', 'tkey', 'ttyr', 'tadd', 'pfil', 'tlen', 'utpc', 'uadd', 'bmis', 'bply'];
  function columnsOf(doc) {
    var n = doc.tracks.length, cols = {};
    TAGS.forEach(function (tag, at) {
      var col = doc.tracks.map(function (t) { return t[tag] === undefined ? null : t[tag]; });
      if (!col.some(function (v) { return v !== null; })) return;
      cols[tag] = col;
      if (at > 8) return;   // numbers stay as they are
      var seen = new Map(), d = [], ix = [];
      for (var k = 0; k < n && ix; k++) {
        var v = col[k];
        if (v === null) { ix.push(-1); continue; }
        if (!seen.has(v)) {
          if (d.length >= 4096 && d.length * 2 > k + 1) ix = null;
          else { seen.set(v, d.length); d.push(v); }
        }
        if (ix) ix.push(seen.get(v));
      }
      if (ix && d.length * 2 <= n) cols[tag] = { d: d, i: ix };
    });
    return { mtime: doc.mtime, sawPlays: doc.sawPlays, n: n, cols: cols };
  }
  if (typeof module === 'object' && module.exports) module.exports = { makeLibrary: makeLibrary, columnsOf: columnsOf };
  else { root.makeLibrary = makeLibrary; root.columnsOf = columnsOf; }
})(this);
