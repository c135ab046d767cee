/* Vantrel page: library model and next-song ranking.
 *
 * Classic script, no DOM. Everything here is a global on purpose: the similarity patch the
 * native side evaluates after "ready" reads these names and replaces keepList and simOf.
 * drawDj, drawResults and simArrived live in ui.js. */

var IN_KEY = 0.7;     // key score from which a song counts as in key
var WIDE_BPM = 12;    // tempo window when the DJ accepts any tempo
var AI_URL = '';      // similarity endpoint, set in the settings sheet
var AI_ANON = '';     // its key; never shown back in full, never logged

var S = {
  lib: { n: 0, cols: {}, packed: {}, ix: {}, later: [] },   // the library's tracks: Serato's tags in columns
  entries: [],         // songs: versions of one song grouped under one group key
  byKey: new Map(),    // group key -> entry
  byFile: null,        // file name (pfil) -> group key, made on first use
  byCore: null,        // core title -> [group keys], made on first use
  byBpm: [],           // entries with a tempo, sorted by tempo
  noBpm: [],           // entries without a tempo
  mtime: 0, sawPlays: false,
  now: '',             // group key of the song playing, or empty
  nowTitle: '', nowArtist: '', nowSide: '',
  live: '',            // "L", "R" or empty
  decks: { L: null, R: null },   // {t, a, gk}
  range: 6,            // tempo range in BPM
  anyBpm: false, anyKey: false,
  anyGenre: false,     // true: the style lock is off (open format), songs of any genre family
  oldDays: 540,        // an unplayed song this old counts as stale
  simAi: true,
  clean: false,
  view: 'dj',
  pairs: new Map(),    // gk -> Map(gk -> weight): the DJ played the second right after the first
  hist: new Map(),     // gk -> plays seen in Serato's history
  lastPlayed: new Map(),         // gk -> when Serato's history last has it heard (seconds since 1970)
  tonight: new Set(),            // group keys heard tonight (heardTonight)
  tonightRows: null,             // tonight's heard songs, newest first (null: nothing read yet)
  histTonight: null,             // the same from the history's newest session alone
  onAir: null,                   // the on-air feed: {now, tonight: events oldest first}
  recentArts: [],                // main artists of the last songs heard
  query: ''
};
var SIM = { cache: Object.create(null), busy: new Set(), backoff: 0 };
var CAP = { sample: null, db: null, uid: '' };
var djCache = { sig: '', list: [] };

/* ---------- text ---------- */

function fold(s) {
  s = String(s == null ? '' : s);
  // NFKD is the slow part; plain ASCII needs none of it.
  if (/[^\x00-\x7f]/.test(s)) s = s.normalize('NFKD').replace(/[\u0300-\u036f]/g, '');
  return s.toLowerCase();
}

// DJ pool versions of one song differ only in tags: "(Clean)", "[Intro]", "- Dirty", "(feat. X)".
// The native side groups a big library by the same rules (src/songs); the table of cases both
// sides' tests run (tests/songs/song_cases.json) says what they give: a change of rule starts there.
var TAG_WORDS = 'clean|dirty|explicit|intro|outro|extended|radio|edit|remix|mix|redrum|short|quick|hype|acapella|acap|instrumental|inst|original|version|vip|bootleg|rework|transition|snip|main';
// "Title - Clean Intro", "Title - 2011 Radio Edit": a few words, then a tag word, after the dash.
var RE_DASH_TAG = new RegExp('\\s[-\u2013\u2014]\\s+(?:[a-z0-9\']+\\s+){0,3}(?:' + TAG_WORDS + ')\\b[^-\u2013\u2014]*$');
var RE_FEAT = /\s(?:feat|ft|featuring)\b\.?.*$/;
var RE_NONWORD = /[^a-z0-9]+/g;

function coreTitle(title) {
  var x = String(title == null ? '' : title);
  if (!x) return '';
  // Plain ASCII (nearly every title) is lowered and cut in the scan below; the rest folds first.
  if (/[^\x00-\x7f]/.test(x)) x = fold(x);
  // Each pass only where its characters occur: this runs for every track of the library.
  if (x.indexOf(' -') >= 0 || x.indexOf('\u2013') >= 0 || x.indexOf('\u2014') >= 0) x = x.toLowerCase().replace(RE_DASH_TAG, ' ');
  if (x.indexOf('f') >= 0 || x.indexOf('F') >= 0) x = x.toLowerCase().replace(RE_FEAT, ' ');
  // One scan: bracketed tags dropped, "&" read as "and", every other run of non-letters one space.
  // Codes gather in a reused buffer; while the output is still a cut of the title itself (the
  // leading words, single-spaced), the title is sliced instead: small string pieces are costly.
  var buf = CORE_BUF, n = 0, depth = 0, gap = false, same = true, upper = false;
  for (var i = 0; i < x.length; i++) {
    var c = x.charCodeAt(i);
    if (c >= 65 && c <= 90) { c += 32; upper = true; }
    // Letters of other scripts (left after folding) count as letters; their punctuation does not.
    if ((c >= 97 && c <= 122) || (c >= 48 && c <= 57) ||
        (c >= 0xc0 && !(c >= 0x2000 && c <= 0x206f) && !(c >= 0x3000 && c <= 0x303f) && c !== 0xd7 && c !== 0xf7)) {
      if (depth) continue;
      if (gap && n) {
        if (same && (n !== i - 1 || x.charCodeAt(n) !== 32)) same = false;
        buf[n++] = 32;
      } else if (same && n !== i) {
        same = false;
      }
      gap = false;
      buf[n++] = c;
    } else if (c === 40 || c === 91 || c === 123) {
      depth++;
      gap = true;
    } else if (c === 41 || c === 93 || c === 125) {
      if (depth) depth--;
      gap = true;
    } else if (c === 38 && !depth) {
      if (n) buf[n++] = 32;
      buf[n++] = 97; buf[n++] = 110; buf[n++] = 100;
      gap = true;
      same = false;
    } else {
      gap = true;
    }
    if (n > 4000) break;
  }
  if (!n) return '';
  if (same) {
    var cut = n === x.length ? x : x.slice(0, n);
    return upper ? cut.toLowerCase() : cut;
  }
  return String.fromCharCode.apply(null, buf.subarray(0, n));
}
var CORE_BUF = new Uint16Array(4100);

var RE_ART_MAIN = /\s(?:feat|ft|featuring|with|vs|x)\b\.?\s.*$|\s(?:feat|ft|featuring|vs)\.?$/;
var RE_ART_SPLIT = /\s*(?:\bfeat\b\.?|\bft\b\.?|\bfeaturing\b|\bwith\b|\bvs\b\.?|\bx\b|,|&|\+|;|\/|\band\b)\s*/;
var artCache = new Map();

function normArtist(s) {
  return s.replace(/&/g, ' and ').replace(RE_NONWORD, ' ').trim().replace(/^the /, '');
}

// All artists a credit names, the main act first: "Nelly ft Justin Timberlake" -> nelly, justin timberlake.
function allArtists(name) {
  var raw = String(name == null ? '' : name);
  var hit = artCache.get(raw);
  if (hit) return hit;
  var x = fold(raw).trim();
  var out = [];
  if (x) {
    var main = normArtist(x.replace(RE_ART_MAIN, ''));
    if (main) out.push(main);
    var parts = x.split(RE_ART_SPLIT);
    for (var i = 0; i < parts.length; i++) {
      var p = normArtist(parts[i]);
      if (p && out.indexOf(p) < 0) out.push(p);
    }
  }
  if (artCache.size > 200000) artCache.clear();
  artCache.set(raw, out);
  return out;
}

// Artists named in a title: "Mas Que Nada (feat. The Black Eyed Peas)".
var RE_TITLE_FEAT = /[\(\[]\s*(?:feat|ft|featuring|with)\b\.?\s*([^\)\]]+)[\)\]]|\s(?:feat|ft|featuring)\.?\s+(.+)$/i;
function titleArtists(title) {
  var t = String(title || '');
  if (namesNobody(t)) return NO_ARTISTS;
  var m = RE_TITLE_FEAT.exec(t);
  return m ? allArtists(m[1] || m[2]) : NO_ARTISTS;
}

// A title without "ft", "eat" or "ith" (nearly every one) names no artist.
function namesNobody(t) {
  return !RE_MAY_NAME.test(t);
}
var RE_MAY_NAME = /ft|eat|ith|FT|EAT|ITH|Ft/;
// Shared by every title that names nobody (nearly all), like allArtists' cached lists: read only.
var NO_ARTISTS = [];

var RE_CLEAN = /\b(clean|radio edit|radio version|radio mix)\b/i;
var RE_DIRTY = /\b(dirty|explicit|uncensored|xxx)\b/i;
function cleanMark(title) {
  if (RE_DIRTY.test(title)) return -1;
  if (RE_CLEAN.test(title)) return 1;
  return 0;
}

// What a version is, from the words of its tags (in brackets, or after a dash): 0 a whole song
// a DJ mixes (plain, original, extended, club, intro, remix...), 1 a shortened one (radio or
// short edit), from 2 on a part of the song or a DJ tool, the most playable first: quick hit,
// instrumental, transition, acapella, skit. Words of the title itself do not count:
// "Instrumental Love" is a whole song.
var RE_TAG_PART = /[(\[]([^)\]]*)[)\]]|\s[-\u2013\u2014]\s(.*)$/g;
var VERSION_PARTS = [
  [/\bquick ?hit\b/, 'QUICK HIT'], [/\b(?:instrumental|inst)\b/, 'INSTRUMENTAL'], [/\btransition\b/, 'TRANSITION'],
  [/\b(?:a ?cc?app?ella|acap)\b/, 'ACAPELLA'], [/\b(?:skit|snip|snippet|interlude)\b/, 'SKIT']
];
var RE_KIND_SHORT = /\b(?:radio|short|single) (?:edit|mix|version)\b|\bshort\b/;
function versionKind(title) {
  var x = fold(title), tags = '', m;
  RE_TAG_PART.lastIndex = 0;
  while ((m = RE_TAG_PART.exec(x)) !== null) tags += ' ' + (m[1] !== undefined ? m[1] : m[2]);
  if (!tags) return 0;
  for (var i = 0; i < VERSION_PARTS.length; i++) if (VERSION_PARTS[i][0].test(tags)) return 2 + i;
  return RE_KIND_SHORT.test(tags) ? 1 : 0;
}

// What a DJ reads of a version's kind.
function versionLabel(kind) {
  return kind === 0 ? 'FULL' : kind === 1 ? 'SHORT EDIT' : VERSION_PARTS[kind - 2][1];
}

function hashStr(s) {
  // FNV-1a, 32 bits: short stable names for stored answers.
  var h = 0x811c9dc5;
  s = String(s);
  for (var i = 0; i < s.length; i++) {
    h ^= s.charCodeAt(i);
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h.toString(36);
}

/* ---------- tempo and key ---------- */

function parseBpm(v) {
  var b = parseFloat(v);
  return b > 20 && b < 400 ? b : 0;
}

function fmtBpm(b) {
  if (!(b > 0)) return '';
  var r = Math.round(b * 10) / 10;
  return Math.abs(r - Math.round(r)) < 0.05 ? String(Math.round(r)) : r.toFixed(1);
}

// Candidate tempo b against the song playing at a, allowing half and double time.
// d: BPM to move the candidate by, f: factor applied to it. No candidate tempo: no match.
// A song playing without a tempo constrains nothing.
function tempo(a, b) {
  if (!(b > 0)) return null;
  if (!(a > 0)) return { d: 0, f: 1 };
  var best = { d: b - a, f: 1 };
  var d2 = b * 2 - a, dh = b / 2 - a;
  if (Math.abs(d2) < Math.abs(best.d)) best = { d: d2, f: 2 };
  if (Math.abs(dh) < Math.abs(best.d)) best = { d: dh, f: 0.5 };
  best.d = Math.round(best.d * 10) / 10;
  return best;
}

// |tempo(a, b).d| for two tempos, without the object: the grouping asks it for every version.
function tempoGap(a, b) {
  var d = b - a, d2 = b * 2 - a, dh = b / 2 - a;
  if (Math.abs(d2) < Math.abs(d)) d = d2;
  if (Math.abs(dh) < Math.abs(d)) d = dh;
  return Math.abs(Math.round(d * 10) / 10);
}

var MUSICAL_KEYS = {
  'abm': 1, 'g#m': 1, 'ebm': 2, 'd#m': 2, 'bbm': 3, 'a#m': 3, 'fm': 4, 'e#m': 4, 'cm': 5, 'b#m': 5,
  'gm': 6, 'dm': 7, 'am': 8, 'em': 9, 'fbm': 9, 'bm': 10, 'cbm': 10, 'f#m': 11, 'gbm': 11, 'dbm': 12,
  'c#m': 12,
  'b': 101, 'cb': 101, 'f#': 102, 'gb': 102, 'db': 103, 'c#': 103, 'ab': 104, 'g#': 104, 'eb': 105,
  'd#': 105, 'bb': 106, 'a#': 106, 'f': 107, 'e#': 107, 'c': 108, 'b#': 108, 'g': 109, 'd': 110,
  'a': 111, 'e': 112, 'fb': 112
};
var keyCache = new Map();

// Any key text Serato writes (Camelot "8A", Open Key "1m", musical "Am", "Ebm", "F#", "A minor")
// as Camelot text, or empty.
function camelot(v) {
  var raw = String(v == null ? '' : v);
  var hit = keyCache.get(raw);
  if (hit !== undefined) return hit;
  var x = raw.trim().toLowerCase().replace(/\u266f/g, '#').replace(/\u266d/g, 'b').replace(/\s+/g, ' ');
  var out = '', m;
  if ((m = /^0?([1-9]|1[0-2]) ?([ab])$/.exec(x))) {
    out = m[1] + m[2].toUpperCase();
  } else if ((m = /^0?([1-9]|1[0-2]) ?([dm])$/.exec(x))) {
    out = ((+m[1] + 6) % 12 + 1) + (m[2] === 'm' ? 'A' : 'B');
  } else if ((m = /^([a-g])([#b]?) ?(m|min|minor|maj|major)?$/.exec(x))) {
    var minor = m[3] === 'm' || m[3] === 'min' || m[3] === 'minor';
    var code = MUSICAL_KEYS[m[1] + m[2] + (minor ? 'm' : '')];
    if (code) out = code > 100 ? (code - 100) + 'B' : code + 'A';
  }
  keyCache.set(raw, out);
  return out;
}

function keyParts(k) {
  var n = parseInt(k, 10);
  return n ? { n: n, m: k.charAt(k.length - 1) } : null;
}

function keyScore(p, q) {
  var up = (q.n - p.n + 12) % 12, dist = Math.min(up, 12 - up);
  if (p.m === q.m) {
    if (dist === 0) return { s: 1, l: 'SAME KEY' };
    if (dist === 1) return { s: 0.9, l: up === 1 ? 'KEY +1' : 'KEY −1' };
    if (up === 2) return { s: 0.55, l: 'KEY +2' };
    if (up === 7) return { s: 0.5, l: 'KEY +7' };
    return { s: 0.1, l: 'CLASH' };
  }
  if (dist === 0) return { s: 0.85, l: 'RELATIVE' };
  if (dist === 1) return { s: 0.45, l: 'DIAGONAL' };
  return { s: 0.1, l: 'CLASH' };
}

// All 24 x 24 answers made once: keyMatch runs for every candidate of every ranking.
var KEY_TABLE = (function () {
  var t = Object.create(null);
  for (var a = 0; a < 24; a++) {
    var ka = (a % 12 + 1) + (a < 12 ? 'A' : 'B'), row = Object.create(null);
    for (var b = 0; b < 24; b++) {
      var kb = (b % 12 + 1) + (b < 12 ? 'A' : 'B');
      row[kb] = Object.freeze(keyScore(keyParts(ka), keyParts(kb)));
    }
    t[ka] = row;
  }
  return t;
})();
var KEY_UNKNOWN = Object.freeze({ s: IN_KEY, l: 'KEY ?' });

// How well key b mixes into key a on the Camelot wheel: s in [0, 1], l a short label.
function keyMatch(a, b) {
  var row = a ? KEY_TABLE[a] : null;
  var hit = row && b ? row[b] : null;
  return hit || KEY_UNKNOWN;
}

/* ---------- genre ---------- */

// Broad genre families: the name sg gives, the tags it takes in, and the name a DJ reads of the
// family (what the style lock keeps to).
var GENRE_GROUPS = [
  ['HIP HOP', /hip ?-?hop|\brap\b|trap|drill|grime|crunk|bounce|dirty south|g-?funk/, 'HIP HOP/RAP'],
  ['R&B', /r ?& ?b|\brnb\b|r and b|soul|new jack|slow jam/, 'R&B/SOUL'],
  ['LATIN', /latin|reggaet|salsa|bachata|cumbia|merengue|dembow|banda|norte|tropical|urbano|mambo|moombah|corrido/, 'LATIN/REGGAETON'],
  ['HOUSE', /house|edm|electro|dance(?!hall)|techno|trance|dubstep|drum ?(&|and|n) ?bass|dnb|garage|club|breaks|hardstyle|big room/, 'HOUSE/DANCE'],
  ['REGGAE', /reggae|dancehall|soca|afro|amapiano|kompa|zouk|calypso/, 'REGGAE/AFRO'],
  ['DISCO', /disco|funk|boogie/, 'DISCO/FUNK'],
  ['POP', /pop|top ?40|synth/, 'POP'],
  ['ROCK', /rock|metal|punk|grunge|indie|alternative|\balt\b|new wave/, 'ROCK'],
  ['COUNTRY', /country|bluegrass|americana/, 'COUNTRY'],
  ['JAZZ', /jazz|blues|swing|lounge/, 'JAZZ/BLUES']
];
var sgCache = new Map();

// Broad genre family of a song; "NO GENRE" without a tag, "X" for a tag we cannot place.
function sg(e) {
  if (e && e.sgv) return e.sgv;
  var out = sgOf(e && e.g ? e.g : '');
  if (e && typeof e === 'object') e.sgv = out;
  return out;
}

function sgOf(g) {
  if (!g) return 'NO GENRE';
  var hit = sgCache.get(g);
  if (hit) return hit;
  var x = fold(g), out = 'X';
  for (var i = 0; i < GENRE_GROUPS.length; i++) {
    if (GENRE_GROUPS[i][1].test(x)) { out = GENRE_GROUPS[i][0]; break; }
  }
  sgCache.set(g, out);
  return out;
}

// The family the style lock keeps the next list to while e plays: its genre family, or empty
// when the DJ turned the lock off or the song's genre is none or unknown.
function styleLock(e) {
  if (S.anyGenre) return '';
  var group = sg(e);
  return group !== 'NO GENRE' && group !== 'X' ? group : '';
}

// "SAME STYLE: REGGAE/AFRO GROUP": what the lock keeps to, as a DJ reads it.
function styleText(group) {
  for (var i = 0; i < GENRE_GROUPS.length; i++) {
    if (GENRE_GROUPS[i][0] === group) return 'SAME STYLE: ' + GENRE_GROUPS[i][2] + ' GROUP';
  }
  return '';
}

/* ---------- plays and age ---------- */

function ageDays(x) {
  var e = x && x.e ? x.e : x;
  if (!e || !(e.added > 0)) return 0;
  return Math.max(0, (Date.now() / 1000 - e.added) / 86400);
}

function isNew(x) {
  var e = x && x.e ? x.e : x;
  var d = ageDays(e);
  return d > 0 && d <= 30;
}

function playScore(x) {
  var e = x && x.e ? x.e : x;
  return Math.min(3, Math.log2(1 + ((e && e.total) || 0)));
}

/* ---------- library ---------- */

function fileTitle(pfil) {
  return String(pfil || '').replace(/\.[a-z0-9]{2,4}$/i, '');
}

// Serato's tags, in the order the library's columns are kept.
var LIB_TAGS = ['tsng', 'tart', 'tgen', 'tbpm', 'tkey', 'ttyr', 'tadd', 'pfil', 'tlen', 'utpc', 'uadd', 'bmis', 'bply'];

// The library in column form, {mtime, sawPlays, n, cols: {tag: n values, null where a track has
// none}, packed}, from either form the native side sends: the column form itself, or Serato's
// document with one object per track. Null for anything else. Columns read far faster than
// 100,000 small objects. In the column form a text column whose values repeat may come as
// {d: distinct values, i: n indexes into d, -1 for none}: spelt out here (the strings stay
// shared), and kept so in `packed`, which is what the page stores.
function libraryColumns(doc) {
  if (!doc || typeof doc !== 'object') return null;
  var out = { mtime: typeof doc.mtime === 'number' ? doc.mtime : 0, sawPlays: !!doc.sawPlays, n: 0, cols: {}, packed: {}, ix: {}, later: [] };
  if (Array.isArray(doc.tracks)) {
    var tracks = doc.tracks, n = out.n = tracks.length;
    for (var k = 0; k < LIB_TAGS.length; k++) {
      // Grown by push: a big array made at its full length is slower to read in WebKit.
      var tag = LIB_TAGS[k], col = [], any = false;
      for (var i = 0; i < n; i++) {
        var t = tracks[i], v = t && typeof t === 'object' ? t[tag] : undefined;
        if (v === undefined) v = null; else any = true;
        col.push(v);
      }
      if (any) out.cols[tag] = out.packed[tag] = col;
    }
    return out;
  }
  // Every column holds exactly one value per track: a shorter or longer one is not ours.
  var m = doc.n, cols = doc.cols;
  if (typeof m !== 'number' || !(m >= 0) || m % 1 !== 0 || !cols || typeof cols !== 'object') return null;
  out.n = m;
  for (var j = 0; j < LIB_TAGS.length; j++) {
    var name = LIB_TAGS[j], c = cols[name];
    if (c === undefined || c === null) continue;
    var values = columnValues(out, name, c);
    if (!values || values.length !== m) return null;
    out.cols[name] = values;
    out.packed[name] = c;
  }
  out.groups = songGroups(doc.groups, m);
  // Columns a big library sends once the page has drawn it (libraryLater): none of them is
  // needed for the view.
  out.later = Array.isArray(doc.later) ? LIB_TAGS.filter(function (tag) {
    return doc.later.indexOf(tag) >= 0 && !out.cols[tag];
  }) : [];
  return out;
}

// Puts the later columns that came (libraryLater) into the library they belong to (same time
// and size); says whether any did. A column of the wrong length is dropped as a malformed one
// would be.
function takeLater(lib, part) {
  if (!lib || !lib.later || !lib.later.length || !part || typeof part !== 'object' ||
      part.mtime !== lib.mtime || part.n !== lib.n || !part.cols || typeof part.cols !== 'object') return false;
  var took = false;
  lib.later = lib.later.filter(function (tag) {
    var c = part.cols[tag];
    if (c === undefined || c === null) return true;
    var values = columnValues(lib, tag, c);
    if (values && values.length === lib.n) {
      lib.cols[tag] = values;
      lib.packed[tag] = c;
    }
    took = true;
    return false;
  });
  return took;
}

// The songs' grouping the native side sends with the columns, worked out by the same rules as
// LibraryBuild's (a test holds the two to each other): per track the index of its song (-1:
// nothing to group), songs numbered in the order their first track comes; per song its group
// key. Null for anything else: the page then groups by itself. Not stored: a later page may
// group by other rules.
function songGroups(g, n) {
  if (!g || typeof g !== 'object' || !Array.isArray(g.k)) return null;
  var ix = indexList(g.i, n), keys = g.k, next = 0;
  if (!ix || ix.length !== n) return null;
  for (var t = 0; t < n; t++) {
    var x = ix[t];
    if (x === next) next++;
    else if (x !== -1 && !(typeof x === 'number' && x >= 0 && x < next && x % 1 === 0)) return null;
  }
  if (next !== keys.length) return null;
  for (var k = 0; k < keys.length; k++) if (typeof keys[k] !== 'string' || keys[k].indexOf('|') < 0) return null;
  // The names of the versions without a title of their own (their files' names, which may come
  // later): a map from track index to text.
  if (!g.t || typeof g.t !== 'object' || Array.isArray(g.t)) return null;
  return { i: ix, k: keys, t: g.t };
}

// A big library comes in several calls: columns sent ahead (libraryPart, gathered by
// gatherPart) and the libraryFromMac call that completes them. WebKit reads a few parts of a
// few megabytes each far faster than the same text as one call. A part counts only for the
// library of its own time and size; the call's own columns win.
function gatherPart(held, part) {
  if (!part || typeof part !== 'object' || !part.cols || typeof part.cols !== 'object') return held;
  if (!held || held.mtime !== part.mtime || held.n !== part.n) held = { mtime: part.mtime, n: part.n, cols: {} };
  for (var k = 0; k < LIB_TAGS.length; k++) {
    var tag = LIB_TAGS[k];
    if (part.cols[tag] !== undefined) held.cols[tag] = part.cols[tag];
  }
  return held;
}

// The document with the columns sent ahead for it put in.
function withParts(doc, held) {
  if (!held || !doc || typeof doc !== 'object' || !doc.cols || typeof doc.cols !== 'object' ||
      held.mtime !== doc.mtime || held.n !== doc.n) return doc;
  for (var k = 0; k < LIB_TAGS.length; k++) {
    var tag = LIB_TAGS[k];
    if (doc.cols[tag] === undefined && held.cols[tag] !== undefined) doc.cols[tag] = held.cols[tag];
  }
  return doc;
}

// The indexes of a column of distinct values: a list of numbers, or the native side's text of
// two or three base-91 digits per index (the printable characters from "#" to "~" but the
// backslash; spaces for -1), which WebKit reads far faster. As numbers, or null when malformed.
function indexList(ix, m) {
  if (Array.isArray(ix) || ix instanceof Int32Array) return ix;
  if (typeof ix !== 'string') return null;
  var w = m ? ix.length / m : 2;
  if (w !== 2 && w !== 3) return null;
  var out = new Int32Array(m);
  for (var i = 0, p = 0; i < m; i++) {
    var v = 0, none = ix.charCodeAt(p) === 32;
    for (var k = 0; k < w; k++, p++) {
      var c = ix.charCodeAt(p);
      if (none) {
        if (c !== 32) return null;
        continue;
      }
      var digit = c >= 35 && c <= 126 && c !== 92 ? (c < 92 ? c - 35 : c - 36) : -1;
      if (digit < 0) return null;
      v = v * 91 + digit;
    }
    out[i] = none ? -1 : v;
  }
  return out;
}

// A column as sent (its values, or distinct values and indexes) as one value per track of lib,
// or null when it is not one. The indexes, decoded once, stay in lib.ix for the column's Meaning.
function columnValues(lib, tag, c) {
  if (Array.isArray(c)) return c;
  var ix = c && indexList(c.i, lib.n), values = spelt(c, ix, lib.n);
  if (values) lib.ix[tag] = ix;
  return values;
}

// A column of distinct values and its decoded indexes as one value per track; null when it is
// not one.
function spelt(c, ix, m) {
  var d = c && c.d;
  if (!Array.isArray(d) || !ix || ix.length !== m) return null;
  var out = [];
  for (var k = 0; k < m; k++) {
    var at = ix[k];
    if (at === -1) out.push(null);
    else if (at >= 0 && at < d.length && at % 1 === 0) out.push(d[at]);
    else return null;
  }
  return out;
}

/* ---------- the library from the page's worker ---------- */

// The page's worker (library_worker.js) reads the library document and hands the page this form
// of it, which crosses between the two without being parsed: every text column as one string of
// its values with their ends (`off`) and per track the index of its value (`ix`, -1 for none),
// numbers as one Float64Array per column (NaN for none), the songs' group keys the same way as
// text. The arrays move to the page (transferred, not copied): libraryHandOver(doc) gives the
// form and the list of what to transfer, or null when the document is not the column form with
// every column whole. A column of distinct values keeps `d: true`: the page then works out a
// tag's meaning once per distinct value.
function libraryHandOver(doc) {
  if (!doc || typeof doc !== 'object') return null;
  var n = doc.n, cols = doc.cols;
  if (typeof n !== 'number' || !(n >= 0) || n % 1 !== 0 || !cols || typeof cols !== 'object') return null;
  var form = { mtime: typeof doc.mtime === 'number' ? doc.mtime : 0, sawPlays: !!doc.sawPlays, n: n, cols: {}, groups: null };
  var transfer = [];
  for (var k = 0; k < LIB_TAGS.length; k++) {
    var tag = LIB_TAGS[k], c = cols[tag];
    if (c === undefined || c === null) continue;
    var col = Array.isArray(c) ? plainColumn(c, n) : distinctColumn(c, n);
    if (!col) return null;
    form.cols[tag] = col;
    transfer.push(col.ix ? col.ix.buffer : col.num.buffer);
    if (col.off) transfer.push(col.off.buffer);
  }
  var g = songGroups(doc.groups, n);
  if (g) {
    var keys = textColumn(g.k, g.k.length);
    var ix = g.i instanceof Int32Array ? g.i : Int32Array.from(g.i);
    form.groups = { i: ix, keys: keys.text, off: keys.off, t: g.t };
    transfer.push(ix.buffer, keys.off.buffer);
  }
  return { form: form, transfer: transfer };
}

// Texts (all strings) as one string and their ends; null when any is not a string.
function textColumn(values, m) {
  var off = new Int32Array(m + 1), at = 0;
  for (var k = 0; k < m; k++) {
    if (typeof values[k] !== 'string') return null;
    at += values[k].length;
    off[k + 1] = at;
  }
  return { text: values.join(''), off: off };
}

function distinctColumn(c, n) {
  var d = c && c.d, ix = Array.isArray(d) && indexList(c.i, n);
  if (!ix || ix.length !== n) return null;
  var m = d.length, out = new Int32Array(n);
  for (var k = 0; k < n; k++) {
    var at = ix[k];
    if (!(at === -1 || (at >= 0 && at < m && at % 1 === 0))) return null;
    out[k] = at;
  }
  var text = textColumn(d, m);
  return text ? { d: true, text: text.text, off: text.off, ix: out } : null;
}

// A column of one value per track: texts (or none) as a text column, numbers (or none) as
// numbers; null for anything else.
function plainColumn(c, n) {
  if (c.length !== n) return null;
  var strings = 0, numbers = 0;
  for (var k = 0; k < n; k++) {
    var v = c[k];
    if (typeof v === 'string') strings++;
    else if (typeof v === 'number') numbers++;
    else if (v !== null) return null;
  }
  if (strings && numbers) return null;
  if (numbers || !strings) {
    var num = new Float64Array(n);
    for (var j = 0; j < n; j++) num[j] = c[j] === null ? NaN : c[j];
    return { num: num };
  }
  var off = new Int32Array(n + 1), ix = new Int32Array(n), parts = [], at = 0;
  for (var i = 0; i < n; i++) {
    if (c[i] === null) {
      ix[i] = -1;
    } else {
      ix[i] = i;
      parts.push(c[i]);
      at += c[i].length;
    }
    off[i + 1] = at;
  }
  return { text: parts.join(''), off: off, ix: ix };
}

// The same form from the library in the native side's binary form (kLibraryBinaryMagic in
// src/serato/library.h), with no JSON to parse: each text column's texts decoded from UTF-8 in
// one go (their ends come in UTF-16 units, as the page's strings count), the arrays copied out
// of the document into buffers of their own, so the document itself can go. Null when the bytes
// are not that form.
function libraryFromBinary(buf) {
  try {
    return readBinaryLibrary(buf);
  } catch (err) {
    return null;
  }
}

function readBinaryLibrary(buf) {
  if (!(buf instanceof ArrayBuffer) || buf.byteLength < 18) return null;
  var bytes = new Uint8Array(buf), view = new DataView(buf), at = 0, end = buf.byteLength;
  var utf8 = new TextDecoder('utf-8');
  var need = function (k) { if (!(k >= 0) || at + k > end) throw new RangeError('short'); };
  var u8 = function () { need(1); return bytes[at++]; };
  var u32 = function () { need(4); var v = view.getUint32(at, true); at += 4; return v; };
  // k values of w bytes as an array of their own (little-endian, as the platform's).
  var copy = function (Type, k) {
    need(k * Type.BYTES_PER_ELEMENT);
    var out = new Type(buf.slice(at, at + k * Type.BYTES_PER_ELEMENT));
    at += k * Type.BYTES_PER_ELEMENT;
    return out;
  };
  // m texts: one string and their ends.
  var texts = function (m) {
    var len = u32();
    need(len);
    var text = utf8.decode(bytes.subarray(at, at + len));
    at += len;
    var off = copy(Int32Array, m + 1);
    if (off[0] !== 0 || off[m] !== text.length) throw new RangeError('ends');
    return { text: text, off: off };
  };
  // n indexes into m values, each written one more (0: none), as one Int32Array (-1: none).
  var indexes = function (n, m) {
    var w = u8();
    var src = w === 1 ? copy(Uint8Array, n) : w === 2 ? copy(Uint16Array, n) : w === 4 ? copy(Uint32Array, n) : null;
    if (!src) throw new RangeError('width');
    var out = new Int32Array(n);
    for (var i = 0; i < n; i++) {
      var x = src[i] - 1;
      if (x >= m) throw new RangeError('index');
      out[i] = x;
    }
    return out;
  };
  if (String.fromCharCode(bytes[0], bytes[1], bytes[2], bytes[3]) !== 'VLB1') return null;
  at = 4;
  var n = u32();
  need(8);
  var mtime = view.getFloat64(at, true);
  at += 8;
  var form = { mtime: mtime, sawPlays: u8() === 1, n: n, cols: {}, groups: null };
  var transfer = [], count = u8();
  for (var c = 0; c < count; c++) {
    need(6);
    var tag = String.fromCharCode(bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3]);
    at += 4;
    var kind = u8(), w = u8(), col;
    if (kind === 0) {
      var Type = { 1: Int8Array, 2: Int16Array, 4: Int32Array, 8: Float64Array }[w];
      if (!Type) return null;
      var raw = copy(Type, n), num = raw;
      if (w !== 8) {
        var none = -Math.pow(2, 8 * w - 1);
        num = new Float64Array(n);
        for (var i = 0; i < n; i++) num[i] = raw[i] === none ? NaN : raw[i];
      }
      col = { num: num };
    } else if (kind === 1) {
      var nones = copy(Uint32Array, u32()), t = texts(n), ix = new Int32Array(n);
      for (var j = 0; j < n; j++) ix[j] = j;
      for (var k = 0; k < nones.length; k++) {
        if (nones[k] >= n) return null;
        ix[nones[k]] = -1;
      }
      col = { text: t.text, off: t.off, ix: ix };
    } else if (kind === 2) {
      var m = u32(), d = texts(m);
      col = { d: true, text: d.text, off: d.off, ix: indexes(n, m) };
    } else {
      return null;
    }
    if (LIB_TAGS.indexOf(tag) < 0 || form.cols[tag]) continue;
    form.cols[tag] = col;
    transfer.push(col.ix ? col.ix.buffer : col.num.buffer);
    if (col.off) transfer.push(col.off.buffer);
  }
  // The songs: numbered in the order their first track comes, as songGroups checks.
  var songs = u32(), keys = texts(songs), gi = indexes(n, songs), next = 0;
  for (var g = 0; g < n; g++) {
    if (gi[g] === next) next++;
    else if (gi[g] >= next) return null;
  }
  if (next !== songs) return null;
  var named = copy(Uint32Array, u32()), names = texts(named.length), titles = {};
  for (var q = 0; q < named.length; q++) titles[named[q]] = names.text.slice(names.off[q], names.off[q + 1]);
  if (at !== end) return null;
  form.groups = { i: gi, keys: keys.text, off: keys.off, t: titles };
  transfer.push(gi.buffer, keys.off.buffer);
  return { form: form, transfer: transfer };
}

// The library (as libraryColumns makes it) from the worker's form, spelt out in steps so that
// the page keeps answering: step(until) spells until the clock (performance.now()) passes
// `until` and says whether all is done; `lib` is the library then. Texts are cut from their
// column's string (WebKit shares the string's characters).
function LibraryArrival(form) {
  this.form = form;
  this.lib = { mtime: form.mtime, sawPlays: form.sawPlays, n: form.n, cols: {}, packed: {}, ix: {}, later: [], groups: null };
  this.tags = LIB_TAGS.filter(function (tag) { return form.cols[tag] !== undefined; });
  this.k = 0;       // the column being spelt
  this.at = 0;      // how far into it
  this.values = null;
  this.distinct = null;
}

LibraryArrival.prototype.step = function (until) {
  var n = this.form.n;
  while (this.k < this.tags.length) {
    var tag = this.tags[this.k], c = this.form.cols[tag];
    if (this.values === null) {
      this.values = [];
      this.distinct = c.d ? cutTexts(c.text, c.off) : null;
    }
    var out = this.values, i = this.at;
    for (var stop = Math.min(n, i + 4096); i < n; stop = Math.min(n, i + 4096)) {
      if (c.num) {
        for (; i < stop; i++) { var v = c.num[i]; out.push(v === v ? v : null); }
      } else if (this.distinct) {
        for (var d = this.distinct, ix = c.ix; i < stop; i++) { var x = ix[i]; out.push(x < 0 ? null : d[x]); }
      } else {
        for (var text = c.text, off = c.off, jx = c.ix; i < stop; i++) out.push(jx[i] < 0 ? null : text.slice(off[i], off[i + 1]));
      }
      if (performance.now() >= until) break;
    }
    this.at = i;
    if (i < n) return false;
    this.lib.cols[tag] = out;
    if (this.distinct) {
      this.lib.packed[tag] = { d: this.distinct, i: c.ix };
      this.lib.ix[tag] = c.ix;
    } else {
      this.lib.packed[tag] = out;
    }
    this.k++;
    this.at = 0;
    this.values = null;
    this.distinct = null;
    if (performance.now() >= until) return this.k >= this.tags.length && this.finishGroups();
  }
  return this.finishGroups();
};

LibraryArrival.prototype.finishGroups = function () {
  var g = this.form.groups;
  if (g && !this.lib.groups) this.lib.groups = { i: g.i, k: cutTexts(g.keys, g.off), t: g.t };
  return true;
};

function cutTexts(text, off) {
  var out = new Array(off.length - 1);
  for (var k = 0; k + 1 < off.length; k++) out[k] = text.slice(off[k], off[k + 1]);
  return out;
}

// A song: every version of it in the library, and what the versions say of it.
function Song(gk, core, arts, b, k, y, g, added, len) {
  this.gk = gk;
  this.core = core;
  this.arts = arts;
  this.sa = null;   // artists the title names, worked out on first use (see s)
  this.b = b;
  this.k = k;
  this.y = y;
  this.g = g;
  this.copies = null;   // [title, artist, track index, clean mark] per version
  this.total = 0;
  this.utpc = 0;
  this.added = added;
  this.len = len || '';
  this.drift = false;
  this.hay = '';
  this.sgv = '';
  this.pc0 = undefined;
  this.pc1 = undefined;
  this.ps = 0;
  this.cand = null;
}

// Artists named in the song's title ("feat." in it): few songs ever need them, and only once
// they are ranked, so they are not worked out for the whole library up front; the grouping only
// notes the titles that name nobody (namesNobody), which is what the first ranking of a big
// library would otherwise find out for tens of thousands of songs.
Object.defineProperty(Song.prototype, 's', {
  get: function () {
    if (this.sa === null) this.sa = this.copies && this.copies.length ? titleArtists(this.copies[0][0]) : NO_ARTISTS;
    return this.sa;
  },
  set: function (v) { this.sa = v; }
});

// Another version of the song (track i): what the song lacks, it takes from this one.
Song.prototype.merge = function (b, key, year, genre, i, added) {
  if (!this.b) this.b = b;
  else if (b && !this.drift) {
    // Versions of one song that disagree on tempo: the beatgrid of one of them is off.
    if (tempoGap(this.b, b) > 3) this.drift = true;
  }
  if (!this.k) this.k = key.at(i);
  if (!this.y) this.y = year.at(i);
  if (!this.g) this.g = genre.at(i);
  if (added > this.added) this.added = added;
};

function yearOf(v) {
  var y = parseInt(String(v || '').slice(0, 4), 10);
  return y >= 1900 && y <= 2100 ? y : null;
}

var NO_VALUES = [];

function genreOf(v) {
  return typeof v === 'string' ? v.trim() : '';
}

// What a tag's values mean (of), per track: for a column of distinct values (as repeating
// texts come), worked out once per distinct value; otherwise per track as it is read.
// Each distinct value's meaning is worked out when a track first asks for it, within the
// grouping's time slices: all of them up front (tens of thousands of credits on a big library)
// would hold the page for a tenth of a second.
function Meaning(lib, tag, of) {
  var p = lib.packed[tag], c = lib.cols[tag];
  this.of = of;
  this.values = c || NO_VALUES;
  this.index = null;
  if (p && !Array.isArray(p)) {
    this.index = lib.ix[tag];
    this.distinct = p.d;
    this.meant = new Array(p.d.length);
    this.none = of(null);
  }
}

Meaning.prototype.at = function (i) {
  if (this.index === null) return this.of(this.values[i]);
  var k = this.index[i];
  if (k < 0) return this.none;
  var v = this.meant[k];
  if (v === undefined) v = this.meant[k] = this.of(this.distinct[k]);
  return v;
};

// Turns the library's tracks into songs: every version of a song (clean, dirty, intro, feat.)
// lands under one group key made of its core title and main artist. The work goes in steps (a
// big library would otherwise hold the page for a second): step(until) groups tracks until the
// clock (performance.now()) passes `until` and says whether all are grouped; finish() orders
// the songs by tempo and puts the library in place. Takes what libraryColumns makes.
function LibraryBuild(lib) {
  lib = lib || { mtime: 0, sawPlays: false, n: 0, cols: {}, packed: {}, ix: {}, later: [] };
  this.lib = lib;
  // Tracks without a single tag have nothing to group.
  this.n = Object.keys(lib.cols).length ? lib.n : 0;
  this.byKey = new Map();
  this.entries = [];
  this.at = 0;
  this.lastArtist = null;
  this.lastArts = null;
  this.lastE = null;
  this.bpm = new Meaning(lib, 'tbpm', parseBpm);
  this.key = new Meaning(lib, 'tkey', camelot);
  this.year = new Meaning(lib, 'ttyr', yearOf);
  this.genre = new Meaning(lib, 'tgen', genreOf);
  this.arts = new Meaning(lib, 'tart', artistsOf);
  var c = lib.cols;
  this.utpc = c.utpc || NO_VALUES;
  this.uadd = c.uadd || NO_VALUES;
  this.tadd = c.tadd || NO_VALUES;
  this.tlen = c.tlen || NO_VALUES;
}

function artistsOf(v) {
  return allArtists(typeof v === 'string' ? v.trim() : '');
}

// Track i as a version of song e, or of a new song (e undefined) of group key gk, core title
// and artists: the song made or told of it, and the version added to its list. Returns the song.
LibraryBuild.prototype.place = function (e, gk, core, arts, i, title, artist) {
  var b = this.bpm.at(i), plays = this.utpc[i], added = this.uadd[i];
  if (!(typeof plays === 'number' && plays > 0)) plays = 0;
  if (!(typeof added === 'number' && added > 0)) added = parseInt(this.tadd[i], 10) || 0;
  if (e === undefined) {
    e = new Song(gk, core, arts, b, this.key.at(i), this.year.at(i), this.genre.at(i), added, this.tlen[i]);
    if (namesNobody(title)) e.sa = NO_ARTISTS;
    this.byKey.set(gk, e);
    this.entries.push(e);
  } else {
    e.merge(b, this.key, this.year, this.genre, i, added);
  }
  e.utpc += plays;
  // Most songs have one version: their list is made with it rather than grown to it. The
  // clean or dirty mark (cleanMark) is read when a version is picked: markOf.
  var copy = [title, artist, i, undefined];
  if (e.copies === null) e.copies = [copy]; else e.copies.push(copy);
  return e;
};

LibraryBuild.prototype.step = function (until) {
  if (this.lib.groups) return this.stepGrouped(until);
  var n = this.n, byKey = this.byKey, i = this.at, c = this.lib.cols;
  var tsng = c.tsng || NO_VALUES, tart = c.tart || NO_VALUES, pfil = c.pfil || NO_VALUES;
  // Versions of a song mostly sit next to each other: the last track's artist and song are
  // checked first, before a look-up.
  var lastArtist = this.lastArtist, lastArts = this.lastArts, lastE = this.lastE;
  while (i < n) {
    for (var stop = Math.min(n, i + 2048); i < stop; i++) {
      // Each tag read and trimmed once: this runs for every track of the library.
      var title = tsng[i];
      title = typeof title === 'string' ? title.trim() : '';
      if (!title && !(title = fileTitle(pfil[i]))) continue;
      var artist = tart[i];
      artist = typeof artist === 'string' ? artist.trim() : '';
      var core = coreTitle(title) || fold(title).trim();
      var arts = artist === lastArtist ? lastArts : allArtists(artist);
      lastArtist = artist;
      lastArts = arts;
      var e = lastE !== null && lastE.core === core && lastE.arts[0] === arts[0] ? lastE : undefined;
      var gk = e ? e.gk : core + '|' + (arts[0] || '');
      if (e === undefined) e = byKey.get(gk);
      lastE = this.place(e, gk, core, arts, i, title, artist);
    }
    if (performance.now() >= until) break;
  }
  this.lastArtist = lastArtist;
  this.lastArts = lastArts;
  this.lastE = lastE;
  this.at = i;
  return i >= n;
};

// The same with the songs' grouping given (songGroups): no titles or credits to work out, and no
// look-up by group key per track.
LibraryBuild.prototype.stepGrouped = function (until) {
  var n = this.n, entries = this.entries, i = this.at, c = this.lib.cols;
  var tsng = c.tsng || NO_VALUES, tart = c.tart || NO_VALUES, pfil = c.pfil || NO_VALUES;
  var song = this.lib.groups.i, keys = this.lib.groups.k, titles = this.lib.groups.t, arts = this.arts;
  while (i < n) {
    for (var stop = Math.min(n, i + 2048); i < stop; i++) {
      var g = song[i];
      if (g < 0) continue;
      var title = tsng[i];
      title = typeof title === 'string' ? title.trim() : '';
      // Without a title, the file's name, which the grouping names (the file names may come
      // later).
      if (!title) {
        var named = titles[i];
        title = typeof named === 'string' ? named : fileTitle(pfil[i]);
      }
      var artist = tart[i];
      artist = typeof artist === 'string' ? artist.trim() : '';
      var e = entries[g];
      if (e !== undefined) this.place(e, null, null, null, i, title, artist);
      else this.place(e, keys[g], keys[g].slice(0, keys[g].lastIndexOf('|')), arts.at(i), i, title, artist);
    }
    if (performance.now() >= until) break;
  }
  this.at = i;
  return i >= n;
};

LibraryBuild.prototype.finish = function () {
  var entries = this.entries, lib = this.lib;
  var byBpm = [], noBpm = [];
  for (var j = 0; j < entries.length; j++) {
    var en = entries[j];
    en.total = S.hist.size ? Math.max(en.utpc, S.hist.get(en.gk) || 0) : en.utpc;
    if (en.b > 0) byBpm.push(en); else noBpm.push(en);
  }
  byBpm = byTempo(byBpm);
  S.lib = lib;
  S.entries = entries;
  S.byKey = this.byKey;
  S.byFile = null;   // made when the history needs it
  S.byCore = null;   // made when a look-up by title alone needs it
  S.byBpm = byBpm;
  S.noBpm = noBpm;
  S.mtime = lib.mtime;
  S.sawPlays = lib.sawPlays;
  djCache.sig = '';
  return entries.length;
};

// Songs in order of tempo, songs of one tempo in the order given (as a stable sort by b): the
// tempos alone are sorted as numbers, then each song goes to the next free place of its tempo.
// A sort that compares songs takes several times as long on a big library.
function byTempo(songs) {
  var m = songs.length, keys = new Float64Array(m), taken = new Int32Array(m), out = new Array(m);
  for (var j = 0; j < m; j++) keys[j] = songs[j].b;
  keys.sort();
  for (var k = 0; k < m; k++) {
    var b = songs[k].b, lo = 0, hi = m;
    while (lo < hi) {
      var mid = (lo + hi) >> 1;
      if (keys[mid] < b) lo = mid + 1; else hi = mid;
    }
    out[lo + taken[lo]++] = songs[k];
  }
  return out;
}

// The whole grouping at once.
function buildLibrary(doc) {
  var b = new LibraryBuild(libraryColumns(doc));
  b.step(Infinity);
  return b.finish();
}

// The library song a title and artist from Serato name, or empty.
function findKey(title, artist) {
  var core = coreTitle(title) || fold(title).trim();
  var arts = allArtists(artist);
  var gk = core + '|' + (arts[0] || '');
  if (S.byKey.has(gk)) return gk;
  if (!S.byCore) {
    S.byCore = new Map();
    for (var k = 0; k < S.entries.length; k++) {
      var en = S.entries[k], l = S.byCore.get(en.core);
      if (l) l.push(en.gk); else S.byCore.set(en.core, [en.gk]);
    }
  }
  var list = S.byCore.get(core);
  if (!list) return '';
  for (var i = 0; i < list.length; i++) {
    var e = S.byKey.get(list[i]);
    for (var a = 0; a < arts.length; a++) if (e.arts.indexOf(arts[a]) >= 0) return e.gk;
  }
  return list.length === 1 && !arts.length ? list[0] : '';
}

// The copy to load: with the clean-only switch on, never one marked dirty, and a marked clean
// one first; otherwise the plainest version.
function pick(e) {
  if (!e || !e.copies.length) return null;
  if (S.clean) return e.pc1 !== undefined ? e.pc1 : (e.pc1 = pickCopy(e));
  return e.pc0 !== undefined ? e.pc0 : (e.pc0 = pickCopy(e));
}

function pickCopy(e) {
  // Most songs have one version: without the clean-only switch it is the pick, whatever its mark,
  // and the mark is not worked out (the first ranking of a big library picks for thousands).
  if (!S.clean && e.copies.length === 1) return e.copies[0];
  return bestCopy(e, null);
}

// The copy pick prefers among those that hold every word (all when words is null); null when
// the clean-only switch leaves none. A whole version first (the marked clean one first with the
// switch on, else the dirty one, which is the original when there are both), then a radio or
// short edit, then a part of the song (acapella, instrumental, quick hit...) only when nothing
// else is there; the shortest title among equals.
function bestCopy(e, words) {
  var best = null, bestScore = -1e9;
  for (var i = 0; i < e.copies.length; i++) {
    var c = e.copies[i], mark = markOf(c), kind = kindOf(c);
    var sc = kind >= 2 ? -100 - kind : kind === 1 ? -5 : 0;
    if (S.clean) {
      if (mark < 0) continue;
      sc += mark > 0 ? 2 : 0;
    } else {
      sc += mark < 0 ? 1 : 0;
    }
    sc -= c[0].length / 1000;
    if (sc > bestScore && (!words || copyHas(c, words))) { best = c; bestScore = sc; }
  }
  return best;
}

// A version's kind (versionKind), worked out on first use.
function kindOf(c) {
  var kind = c[4];
  return kind === undefined ? (c[4] = versionKind(c[0])) : kind;
}

// Every version of a song in the order the pick prefers them (the pick first), those the
// clean-only switch rules out left out: what the version list shows.
function versionsOf(e) {
  if (!e || !e.copies) return [];
  var rest = e.copies.filter(function (c) { return !(S.clean && markOf(c) < 0); }), out = [];
  while (rest.length) {
    var best = bestCopy({ copies: rest }, null);
    out.push(best);
    rest.splice(rest.indexOf(best), 1);
  }
  return out;
}

// A version's clean (1) or dirty (-1) mark, 0 for neither; worked out on first use.
function markOf(c) {
  var mark = c[3];
  return mark === undefined ? (c[3] = cleanMark(c[0])) : mark;
}

function copyHas(c, words) {
  var h = searchFold(c[0] + ' ' + c[1]);
  for (var w = 0; w < words.length; w++) if (h.indexOf(words[w]) < 0) return false;
  return true;
}

// The version a search shows (and loads): one whose own title and artist hold every word, so
// "clean" finds the clean one; the song's usual pick when the words spread over its versions.
function searchCopy(e, words) {
  var usual = pick(e);
  if (!usual || e.copies.length < 2 || copyHas(usual, words)) return usual;
  return bestCopy(e, words) || usual;
}

function sharesArtist(p, q) {
  var a = p.arts, b = q.arts;
  for (var i = 0; i < a.length; i++) {
    if (b.indexOf(a[i]) >= 0 || q.s.indexOf(a[i]) >= 0) return true;
  }
  for (var j = 0; j < p.s.length; j++) if (b.indexOf(p.s[j]) >= 0) return true;
  return false;
}

function lowerBound(arr, bpm) {
  var lo = 0, hi = arr.length;
  while (lo < hi) {
    var mid = (lo + hi) >> 1;
    if (arr[mid].b < bpm) lo = mid + 1; else hi = mid;
  }
  return lo;
}

// The first song past bpm (arr in order of tempo).
function upperBound(arr, bpm) {
  var lo = 0, hi = arr.length;
  while (lo < hi) {
    var mid = (lo + hi) >> 1;
    if (arr[mid].b <= bpm) lo = mid + 1; else hi = mid;
  }
  return lo;
}

// Where the songs within reach of e's tempo (also at half and double time) sit in S.byBpm: pairs
// of [from, to) in a flat list, in the order the pool goes through them.
function poolSpans(e) {
  var reach = (S.anyBpm ? Math.max(WIDE_BPM, S.range + 5) : S.range + 5) + 1, out = [];
  var centres = [e.b, e.b * 2, e.b / 2], widths = [1, 2, 0.5];
  for (var k = 0; k < centres.length; k++) {
    out.push(lowerBound(S.byBpm, centres[k] - reach * widths[k]), upperBound(S.byBpm, centres[k] + reach * widths[k]));
  }
  return out;
}

// The picks (pick) of the songs the pool of e goes through, made ahead in slices, from the
// `from`th song on until the clock passes `until` (performance.now()); returns where to go on, -1
// once all are made. A big library's first ranking otherwise works out the marks of tens of
// thousands of versions in one go (a third of a second at 400,000 tracks).
function warmPicks(e, from, until) {
  if (!e || !(e.b > 0)) return -1;
  var spans = poolSpans(e), at = 0;
  for (var k = 0; k < spans.length; k += 2) {
    var a = spans[k], b = spans[k + 1];
    if (from >= at + b - a) { at += b - a; continue; }
    for (var i = a + (from - at); i < b; i++, from++) {
      pick(S.byBpm[i]);
      if ((from & 63) === 63 && performance.now() >= until) return from + 1;
    }
    at = from;
  }
  return -1;
}

var poolStamp = 0;

// Songs worth ranking after e: within reach of its tempo (also at half and double time),
// not the song itself, not on a deck, not played tonight, with a copy the clean switch allows,
// and, when keep is given, that keep(song) says the ranking can use.
function pool(e, keep) {
  var out = [];
  if (!e) return out;
  // Songs already seen this call carry the call's stamp; the song itself, the decks and tonight's
  // songs get it up front, so one comparison skips them all.
  var stamp = ++poolStamp;
  e.ps = stamp;
  var skip = function (gk) {
    var x = gk && S.byKey.get(gk);
    if (x) x.ps = stamp;
  };
  if (S.decks.L) skip(S.decks.L.gk);
  if (S.decks.R) skip(S.decks.R.gk);
  S.tonight.forEach(skip);
  var recent = S.recentArts;
  var add = function (c) {
    if (c.ps === stamp) return;
    c.ps = stamp;
    if (keep && !keep(c)) return;
    var copy = pick(c);
    if (!copy) return;
    var pen = 0;
    for (var r = 0; r < recent.length; r++) {
      if (c.arts.indexOf(recent[r]) >= 0) { pen = 2; break; }
    }
    // One candidate object per song, refreshed on every call: a ranking of a big library would
    // otherwise make tens of thousands of them each time. Rankings copy what they keep.
    var cand = c.cand;
    if (!cand) cand = c.cand = { e: c, c: copy, artistPenalty: pen };
    else { cand.c = copy; cand.artistPenalty = pen; }
    out.push(cand);
  };
  if (e.b > 0) {
    var spans = poolSpans(e);
    for (var k = 0; k < spans.length; k += 2) {
      for (var i = spans[k]; i < spans[k + 1]; i++) add(S.byBpm[i]);
    }
  } else {
    for (var j = 0; j < S.entries.length; j++) add(S.entries[j]);
  }
  return out;
}

// The tempo chip of a row: first the tempo the song plays at against the song playing (its own,
// or half or double it when it mixes that way) and how far that is from the song playing; then,
// on a line of its own, the song's own tempo where it differs ("170 HALVED").
function bpmText(e, t, playing) {
  if (!(e && e.b > 0)) return '—';
  var f = t && (t.f === 0.5 || t.f === 2) ? t.f : 1;
  var out = fmtBpm(e.b * f);
  var d = t && playing && playing.b > 0 ? t.d : 0;
  if (d) out += ' ' + (d > 0 ? '+' : '−') + fmtBpm(Math.abs(d));
  if (f !== 1) out += '\n' + fmtBpm(e.b) + (f === 0.5 ? ' HALVED' : ' DOUBLED');
  return out;
}

// The deck Return loads onto: the one not playing (the live deck plays), else an empty one, else
// L. The loader keeps to it by its own rule (chooseSide: the other deck only when the one asked
// for plays and the other does not), so a load never goes to a deck playing now.
function freeSide(decks, live) {
  if (live === 'L') return 'R';
  if (live === 'R') return 'L';
  return decks && decks.L && !decks.R ? 'R' : 'L';
}

/* ---------- ranking (the patch replaces simOf and keepList) ---------- */

// S.pairs and its entries are Maps (string keys in plain objects are slow to look up in bulk);
// a plain object works too.
function pairWeight(map, gk) {
  if (!map) return undefined;
  return typeof map.get === 'function' ? map.get(gk) : map[gk];
}

function simFor(e) {
  return e && SIM.cache[e.gk] ? SIM.cache[e.gk] : null;
}

function simOf(playing, cand, index, pairs) {
  var s = 0, why = '';
  var m = pairs ? pairWeight(pairs, cand.gk) : 0;
  if (m) {
    var v = Math.min(1.05, 0.6 + 0.15 * m);
    if (v > s) { s = v; why = m >= 1.5 ? 'PLAYED AFTER IT ' + Math.round(m) + '×' : 'YOU PLAYED IT NEXT'; }
  }
  if (s === 0 && sharesArtist(playing, cand)) { s = 0.45; why = 'SAME ARTIST'; }
  if (playing.y && cand.y) {
    var gap = Math.abs(playing.y - cand.y);
    if (gap <= 2) s += 0.15; else if (gap <= 5) s += 0.08; else if (gap >= 15) s -= 0.1;
    if (gap <= 2 && !why) why = 'SAME ERA';
  }
  if (playing.g && cand.g && playing.g.toLowerCase() === cand.g.toLowerCase()) s += 0.08;
  return { s: Math.max(-0.1, Math.min(1.2, s)), why: why };
}

// In-key songs first, then by score; off-key ones (unless the DJ takes any key) trail, copied
// with overflow set. With count, only that many come back (and only those are copied).
function keyOrder(kept, count) {
  var main = [], over = [];
  for (var i = 0; i < kept.length; i++) {
    var x = kept[i];
    if (x.offKey && !S.anyKey) over.push(x); else main.push(x);
  }
  var by = function (p, q) { return (p.outBpm - q.outBpm) || (q.score - p.score); };
  var n = count === undefined ? main.length + over.length : Math.min(count, main.length + over.length);
  var out = firstInOrder(main, n, by);
  if (out.length < n) {
    var rest = firstInOrder(over, n - out.length, by);
    for (var j = 0; j < rest.length; j++) out.push(Object.assign({}, rest[j], { overflow: true }));
  }
  return out;
}

// The first n of arr in the order `by` gives, as a stable sort would give them, without sorting
// all of it: a big library keeps tens of thousands of candidates for a list of thirty.
function firstInOrder(arr, n, by) {
  if (n >= arr.length || arr.length <= 64) { arr.sort(by); return arr.slice(0, n); }
  var out = [];
  if (n <= 0) return out;
  for (var i = 0; i < arr.length; i++) {
    var x = arr[i];
    if (out.length === n && by(x, out[n - 1]) >= 0) continue;
    var at = out.length;
    while (at > 0 && by(x, out[at - 1]) < 0) at--;
    out.splice(at, 0, x);
    if (out.length > n) out.pop();
  }
  return out;
}

// A ranked candidate: the pool's own fields plus the ranking's.
function ranked(r) {
  var x = Object.assign({}, r.cand);
  x.t = r.t; x.km = r.km; x.outBpm = r.outBpm; x.like = r.like; x.offKey = r.offKey;
  x.sim = r.sim; x.why = r.why; x.score = r.score;
  if (r.overflow) x.overflow = true;
  return x;
}

function keepList(playing, count) {
  if (count === undefined) count = 30;
  if (!playing) return [];
  var range = S.range, pairs = pairWeight(S.pairs, playing.gk) || null, group = styleLock(playing);
  var strictGenre = group !== '';
  var bpmWindow = S.anyBpm ? WIDE_BPM : range;
  var likeWindow = Math.max(bpmWindow, range + 5);
  var a = playing.b, at = { d: 0, f: 1, ad: 0, mustLike: false }, kept = [];
  // Whether a song can be kept at all, with where it sits against the song playing in `at`:
  // asked by the pool before it picks a version for the song, so the many songs out of reach
  // (most of a big library's pool) cost nothing more.
  var reach = function (ce) {
    var b = ce.b;
    if (!(b > 0)) return false;
    // tempo(a, b) without its object, made only for the songs kept.
    var d = 0, f = 1;
    if (a > 0) {
      d = b - a;
      var d2 = b * 2 - a, dh = b / 2 - a;
      if (Math.abs(d2) < Math.abs(d)) { d = d2; f = 2; }
      if (Math.abs(dh) < Math.abs(d)) { d = dh; f = 0.5; }
      d = Math.round(d * 10) / 10;
    }
    var ad = d < 0 ? -d : d;
    if (ad > likeWindow) return false;   // too far even for a song like this one
    // Past the tempo window or in another genre only a song like this one stays; without a pair
    // or a shared artist nothing can make it one, so the similarity is not even worked out.
    var mustLike = ad > bpmWindow || (strictGenre && sg(ce) !== group);
    if (mustLike && !(pairs && pairWeight(pairs, ce.gk)) && !sharesArtist(playing, ce)) return false;
    at.d = d; at.f = f; at.ad = ad; at.mustLike = mustLike;
    return true;
  };
  var cands = pool(playing, reach);
  for (var i = 0; i < cands.length; i++) {
    var cand = cands[i], ce = cand.e;
    if (!reach(ce)) continue;
    var d = at.d, f = at.f, ad = at.ad, mustLike = at.mustLike;
    var sim = simOf(playing, ce, null, pairs), like = sim.s >= 0.45;
    if (mustLike && !like) continue;
    var km = keyMatch(playing.k, ce.k), outBpm = ad > range;
    var stale = !ce.total && ageDays(ce) >= S.oldDays;
    kept.push({
      cand: cand, t: { d: d, f: f }, km: km, outBpm: outBpm, like: like, offKey: km.s < IN_KEY, sim: sim.s,
      why: sim.s >= 0.45 || sim.why === 'SAME ERA' ? sim.why : '',
      score: 8 * sim.s + 2.5 * km.s + 0.6 * playScore(ce) - (stale ? 3 : 0) -
        0.35 * Math.min(ad, range) - (outBpm ? 4 + 0.4 * (ad - range) : 0) - (f !== 1 ? 0.8 : 0) -
        cand.artistPenalty - (ce.drift ? 3 : 0)
    });
  }
  return keyOrder(kept, count).map(ranked);
}

/* ---------- where Serato stands ---------- */

// The info line the native side sends, read as a short state a DJ understands next to the decks:
// { kind: 'ok' | 'warn' | 'bad' | '', text, detail }. The raw line stays one tap away.
function seratoState(line) {
  var x = String(line == null ? '' : line);
  if (!x) return { kind: '', text: 'LOOKING FOR SERATO…', detail: '' };
  var watch = x.indexOf('WATCH: ');
  if (watch >= 0) {
    var w = x.slice(watch + 7);
    if (/^D1 /.test(w)) {
      return { kind: 'ok', text: 'SERATO READ', detail: 'DECKS: DATABASE · PLAY: SCREEN' };
    }
    var reason = w.replace(/\s*\(GUESSING FROM LOADS\)\s*$/, '').trim();
    if (reason === 'SERATO NOT FOUND') {
      return { kind: 'bad', text: 'SERATO NOT FOUND', detail: 'IS SERATO DJ OPEN? LIVE: GUESSED' };
    }
    return { kind: 'warn', text: 'SCREEN NOT READ: ' + (reason || 'NO REASON GIVEN'),
      detail: 'DECKS: DATABASE · LIVE: GUESSED' };
  }
  var head = x.split(' ¶ ')[0];
  if (/^HISTORY /.test(head)) {
    return { kind: 'warn', text: 'DECKS FROM HISTORY FILES', detail: head.replace(/^HISTORY /, '') };
  }
  // The folder's path stays in the raw line.
  if (/^NO HISTORY/.test(head)) return { kind: 'bad', text: 'SERATO NOT FOUND', detail: head.split(':')[0] };
  return { kind: '', text: head.length > 40 ? head.slice(0, 39) + '…' : head, detail: '' };
}

/* ---------- a short list, and why ---------- */

// Why the next list is short, with the wider tempo window that would give more songs:
// { text, widen } or null when the list is long enough.
var SHORT_LIST = 6;
var RANGE_STEPS = [3, 4, 6, 8, 12];
function shortListReason(playing, list) {
  if (!playing) return null;
  var inKey = 0;
  for (var i = 0; i < list.length; i++) if (!list[i].overflow) inKey++;
  if (inKey >= SHORT_LIST) return null;
  var win = S.anyBpm ? WIDE_BPM : S.range, bits = [];
  bits.push('ONLY ' + inKey + (inKey === 1 ? ' SONG' : ' SONGS') + (S.anyKey ? '' : ' IN KEY') +
    ' WITHIN ±' + fmtBpm(win) + ' BPM' + (playing.b > 0 ? ' OF ' + fmtBpm(playing.b) : ''));
  if (list.length > inKey) bits.push((list.length - inKey) + ' MORE OFF KEY');
  var group = styleLock(playing);
  if (group) bits.push(styleText(group));
  if (S.clean) bits.push('CLEAN ONLY');
  var widen = 0;
  if (!S.anyBpm && playing.b > 0) {
    for (var r = 0; r < RANGE_STEPS.length; r++) if (RANGE_STEPS[r] > S.range) { widen = RANGE_STEPS[r]; break; }
  }
  return { text: bits.join(' · '), widen: widen };
}

/* ---------- play history ---------- */

var HISTORY_FILE = '../../Library/Application Support/Serato/Library/master.sqlite';
// `played` is Serato's mark on a row whose track was heard (it played for a while), as against
// one only cued and ejected: only heard rows count as plays.
var HISTORY_SQL = 'SELECT id, session_id, start_time, name, artist, file_name, deck, played FROM history_entry ' +
  'ORDER BY session_id, start_time, id';

// Whether a history row's track was heard. A row without the column (a host that does not read
// it) counts as heard, as every row did before the mark was read.
function heardRow(r) {
  return r.played === undefined || r.played === null || Number(r.played) > 0;
}

function rowTitle(r) {
  return String(r.name || r.title || '') || fileTitle(String(r.file_name || '').split('/').pop());
}

// The songs heard in the newest session, newest first: { at (seconds since 1970, 0 unknown),
// title, artist, deck (text, may be empty), gk (the library song, empty when unknown or not
// given) }. gks, when given, holds each row's song.
function tonightRows(rows, gks) {
  var out = [];
  if (!Array.isArray(rows) || !rows.length) return out;
  var last = rows[rows.length - 1] && rows[rows.length - 1].session_id;
  for (var i = rows.length - 1; i >= 0; i--) {
    var r = rows[i] || {};
    if (r.session_id !== last) break;
    if (!heardRow(r)) continue;
    var title = rowTitle(r);
    if (!title) continue;
    var at = parseFloat(r.start_time);
    out.push({ at: at > 0 ? at : 0, title: title, artist: String(r.artist || ''),
      deck: r.deck == null ? '' : String(r.deck), gk: gks ? gks[i] || '' : '' });
  }
  return out;
}

// The songs by file name (S.byFile), made for the songs from `from` on until the clock passes
// `until` (performance.now()); returns where it stopped, S.entries.length once all are in. Made
// in slices after the first draw (a big library's would hold the page for a moment), or whole by
// fileKeys when it is needed first.
function indexFiles(from, until) {
  if (!from || !S.byFile) S.byFile = new FileMap();
  var files = S.lib.cols.pfil || NO_VALUES, entries = S.entries, f = from;
  for (; f < entries.length; f++) {
    var cs = entries[f].copies;
    for (var c = 0; c < cs.length; c++) {
      var file = files[cs[c][2]];
      if (file) S.byFile.set(String(file), entries[f].gk);
    }
    if ((f & 255) === 255 && performance.now() >= until) return f + 1;
  }
  S.byFile.done = true;
  return f;
}

// Text -> value in many small maps rather than one: a single map of a big library's hundreds of
// thousands of files grows by copying itself whole, which held the page for 100 to 200 ms inside
// one slice. The part is picked by the length and a few characters, which file names vary in.
var FILE_MAP_PARTS = 64;
function FileMap() {
  this.parts = [];
  for (var k = 0; k < FILE_MAP_PARTS; k++) this.parts.push(new Map());
  this.done = false;
}
FileMap.prototype.part = function (s) {
  var n = s.length;
  var h = n * 7 + (n ? s.charCodeAt(n >> 1) * 3 + s.charCodeAt(n >> 2) + s.charCodeAt(n > 5 ? n - 5 : 0) : 0);
  return this.parts[h & (FILE_MAP_PARTS - 1)];
};
FileMap.prototype.set = function (s, v) { this.part(s).set(s, v); };
FileMap.prototype.get = function (s) { return this.part(s).get(s); };

// File name (pfil) -> group key, made whole on first use unless made in slices already.
function fileKeys() {
  if (!S.byFile || !S.byFile.done) indexFiles(0, Infinity);
  return S.byFile;
}

// The library song a played track names: by its file first, then by title and artist.
function playedKey(title, artist, file) {
  var base = file ? String(file).split('/').pop() : '';
  var gk = base ? fileKeys().get(base) || '' : '';
  if (!gk && title) gk = findKey(title, artist || '');
  if (!gk && !title && base) gk = findKey(fileTitle(base), '');
  return gk;
}

// Serato's history rows, oldest first, become play counts, the songs heard in tonight's session
// and which song followed which (weight: how often). Rows of tracks only cued and ejected (not
// marked played) count for none of them.
function learnHistory(rows) {
  var pairs = new Map(), hist = new Map(), gks = [], last = new Map();
  if (!Array.isArray(rows) || !rows.length) return false;
  var prevGk = '', prevSession = null;
  for (var i = 0; i < rows.length; i++) {
    var r = rows[i] || {};
    gks.push('');
    if (r.session_id !== prevSession) { prevGk = ''; prevSession = r.session_id; }
    if (!heardRow(r)) continue;
    var gk = gks[i] = playedKey(r.name || r.title || '', r.artist, r.file_name);
    var at = parseFloat(r.start_time);
    if (gk && at > (last.get(gk) || 0)) last.set(gk, at);
    if (!gk || gk === prevGk) continue;   // unknown song, or the same song loaded again
    hist.set(gk, (hist.get(gk) || 0) + 1);
    if (prevGk) {
      var m = pairs.get(prevGk);
      if (!m) pairs.set(prevGk, (m = new Map()));
      m.set(gk, (m.get(gk) || 0) + 1);
    }
    prevGk = gk;
  }
  S.pairs = pairs;
  S.hist = hist;
  S.lastPlayed = last;
  S.histTonight = tonightRows(rows, gks);
  for (var j = 0; j < S.entries.length; j++) {
    var en = S.entries[j];
    en.total = Math.max(en.utpc, hist.get(en.gk) || 0);
  }
  heardTonight();
  return true;
}

// What the on-air feed says of tonight (Dravio.onAir: {now, tonight: events oldest first}), kept
// when well formed; says whether it was.
function takeOnAir(msg) {
  if (!msg || typeof msg !== 'object' || !Array.isArray(msg.tonight)) return false;
  var events = msg.tonight.filter(function (ev) {
    return ev && typeof ev === 'object' && typeof ev.title === 'string' && ev.title;
  }).slice(-2000);
  var now = msg.now && typeof msg.now === 'object' && typeof msg.now.title === 'string' ? msg.now : null;
  S.onAir = { now: now, tonight: events };
  heardTonight();
  return true;
}

// Tonight's heard songs, newest first, from the on-air feed once it has told of one, else from
// the history's played marks; and from them the songs suggestions leave out and the artists
// they hold back.
function heardTonight() {
  var rows = S.histTonight;
  if (S.onAir && S.onAir.tonight.length) {
    rows = [];
    for (var i = S.onAir.tonight.length - 1; i >= 0; i--) {
      var ev = S.onAir.tonight[i], at = Number(ev.audibleAt);
      rows.push({ at: at > 0 ? at : 0, title: ev.title, artist: String(ev.artist || ''),
        deck: ev.deck === 'L' || ev.deck === 'R' ? ev.deck : '', gk: playedKey(ev.title, ev.artist, ev.file) });
    }
  }
  var tonight = new Set(), arts = [];
  if (rows) {
    for (var j = rows.length - 1; j >= 0; j--) {
      var gk = rows[j].gk;
      if (!gk) continue;
      tonight.add(gk);
      var e = S.byKey.get(gk);
      if (e && e.arts[0]) arts.push(e.arts[0]);
    }
  }
  S.tonight = tonight;
  S.tonightRows = rows;
  S.recentArts = arts.slice(-3);
  djCache.sig = '';
}

/* ---------- search ---------- */

// The folded text search looks through: all titles and artists of a song. Made for the whole
// library in idle slices after the first draw (indexSearch); a search before that makes what it
// needs as it goes, so it finds the same songs either way.
function indexEntry(e) {
  var h = '';
  for (var c = 0; c < e.copies.length; c++) h += ' ' + e.copies[c][0] + ' ' + e.copies[c][1];
  e.hay = searchFold(h);
}

// fold, and "ß" as "ss" (which toLowerCase leaves), as Serato's search reads it. Plain ASCII
// takes the same path as in fold.
function searchFold(s) {
  s = String(s == null ? '' : s);
  if (!/[^\x00-\x7f]/.test(s)) return s.toLowerCase();
  s = fold(s);
  return s.indexOf('\u00df') >= 0 ? s.replace(/\u00df/g, 'ss') : s;
}

// Han, kana, Hangul and Bopomofo: scripts written without spaces between words.
var CJK = '\\p{scx=Han}\\p{scx=Hira}\\p{scx=Kana}\\p{scx=Hang}\\p{scx=Bopo}';
// Where one of those letters meets a letter of another script (any digits or marks between stay
// with the first), as in "YOASOBI夜に駆ける": a word ends there, as the loader reads it too.
var RE_CJK_EDGE = new RegExp('([' + CJK + '][\\p{M}\\p{N}]*)(?=[^\\P{L}' + CJK + '])|' +
                             '([^\\P{L}' + CJK + '][\\p{M}\\p{N}]*)(?=[' + CJK + '])', 'gu');
var RE_NOT_WORD = /[^\p{L}\p{M}\p{N}&' ]+/gu;

// The folded words of a query: letters and digits of any script, "&" and "'"; every other sign
// splits words.
function queryWords(q) {
  var x = searchFold(q);
  if (!/[^\x00-\x7f]/.test(x)) x = x.replace(/[^a-z0-9&' ]+/g, ' ');
  else x = x.replace(RE_NOT_WORD, ' ').replace(RE_CJK_EDGE, '$1$2 ');
  return x.trim().split(/\s+/).filter(Boolean);
}

// Indexes entries from `from` on until the clock passes `until` (ms, performance.now());
// returns where to go on from, S.entries.length once all are done.
function indexSearch(from, until) {
  var es = S.entries, i = from;
  while (i < es.length) {
    for (var end = Math.min(es.length, i + 512); i < end; i++) if (!es[i].hay) indexEntry(es[i]);
    if (performance.now() >= until) break;
  }
  return i;
}

// What a query asks besides words: "bpm:120-128" (the song's own tempo in that range, "bpm:124"
// that tempo), "key:8A" (that key; Serato's names such as "key:Am" too), "~8A" or "key:~8A" (keys
// that mix with it: the same, its relative, one step either way), and the words left. A bare
// number from 60 to 200 stays a word that a tempo within 3 BPM of it also matches, at half or
// double time too: { words, nums: {word index: tempo}, bpm: [lo, hi] | null, keys: [keys] | null }.
var RE_Q_BPM = /(^|\s)bpm:\s*(\d{1,3}(?:\.\d+)?)(?:\s*-\s*(\d{1,3}(?:\.\d+)?))?(?=\s|$)/gi;
var RE_Q_KEY = /(^|\s)(?:key:\s*(~?)|(~))(\S+)(?=\s|$)/gi;
function parseQuery(q) {
  var out = { words: [], nums: {}, bpm: null, keys: null };
  var rest = String(q == null ? '' : q).replace(RE_Q_BPM, function (m, pre, a, b) {
    var lo = parseFloat(a), hi = b === undefined ? lo : parseFloat(b);
    if (hi < lo) { var t = lo; lo = hi; hi = t; }
    // One tempo is that tempo as Serato shows it, rounded.
    out.bpm = b === undefined ? [lo - 0.5, lo + 0.5] : [lo, hi];
    return ' ';
  }).replace(RE_Q_KEY, function (m, pre, near, tilde, k) {
    var key = camelot(k);
    if (!key) return m;
    out.keys = near || tilde ? Object.keys(KEY_TABLE[key]).filter(function (x) { return KEY_TABLE[key][x].s >= 0.85; }) : [key];
    return ' ';
  });
  out.words = queryWords(rest);
  for (var i = 0; i < out.words.length; i++) {
    var w = out.words[i];
    if (/^\d{2,3}(?:\.\d)?$/.test(w) && +w >= 60 && +w <= 200) out.nums[i] = +w;
  }
  return out;
}

// Whether a song's tempo is within 3 BPM of n, at its own speed, half or double.
function tempoNear(b, n) {
  return b > 0 && (Math.abs(b - n) <= 3 || Math.abs(b * 2 - n) <= 3 || Math.abs(b / 2 - n) <= 3);
}

function searchLibrary(q, limit) {
  var pq = parseQuery(q), words = pq.words;
  if (!words.length && !pq.bpm && !pq.keys) return [];
  var out = [];
  var es = S.entries;
  for (var i = 0; i < es.length; i++) {
    var e = es[i];
    if (pq.bpm && !(e.b >= pq.bpm[0] && e.b <= pq.bpm[1])) continue;
    if (pq.keys && pq.keys.indexOf(e.k) < 0) continue;
    if (!e.hay) indexEntry(e);
    // The words the text must hold: a number the song's tempo matches needs no text.
    var need = words, ok = true;
    for (var w = 0; w < words.length; w++) {
      if (pq.nums[w] !== undefined && tempoNear(e.b, pq.nums[w])) {
        if (need === words) need = words.slice(0, w);
      } else {
        if (e.hay.indexOf(words[w]) < 0) { ok = false; break; }
        if (need !== words) need.push(words[w]);
      }
    }
    if (!ok) continue;
    var copy = need.length ? searchCopy(e, need) : pick(e);
    if (!copy) continue;
    var first = need[0] || '';
    var rank = (first && e.core.indexOf(first) === 0 ? 4 : 0) + (first && e.arts[0] && e.arts[0].indexOf(first) === 0 ? 2 : 0) + playScore(e);
    out.push({ e: e, c: copy, artistPenalty: 0, rank: rank });
    if (limit && out.length >= limit * 4) break;
  }
  out.sort(function (p, q2) { return q2.rank - p.rank; });
  return limit ? out.slice(0, limit) : out;
}

// The columns a DJ sorts search results by: each gives a song's value, or null for none (those
// go last either way). Year and last played start newest first.
var SORTS = {
  title: function (x) { return searchFold(x.c[0]); },
  artist: function (x) { return x.c[1] ? searchFold(x.c[1]) : null; },
  bpm: function (x) { return x.e.b > 0 ? x.e.b : null; },
  key: function (x) { var p = keyParts(x.e.k || ''); return p ? p.n * 2 + (p.m === 'B' ? 1 : 0) : null; },
  year: function (x) { return x.e.y || null; },
  played: function (x) { return S.lastPlayed.get(x.e.gk) || null; }
};
var SORT_NEWEST_FIRST = { year: true, played: true };

// Results in the order of a column (by, a name of SORTS; desc for the other way), ties in the
// order they came; any other by leaves them as they are.
function sortResults(list, by, desc) {
  var of = Object.prototype.hasOwnProperty.call(SORTS, by) ? SORTS[by] : null;
  if (!of) return list;
  var keyed = list.map(function (x, i) { return [of(x), i, x]; });
  keyed.sort(function (p, q) {
    if (p[0] === null || q[0] === null) return p[0] === q[0] ? p[1] - q[1] : p[0] === null ? 1 : -1;
    var c = p[0] < q[0] ? -1 : p[0] > q[0] ? 1 : 0;
    return (desc ? -c : c) || p[1] - q[1];
  });
  return keyed.map(function (k) { return k[2]; });
}

/* ---------- requests ---------- */

// A request as a guest says it: "Get Low ft. Ying Yang Twins", "halo by beyonse". The featured
// artists are dropped on a second try, "by" joins nothing, and a word of five letters or more may
// hold one typo (a letter wrong, missing, extra, or two swapped).
var RE_REQ_FEAT = /\s(?:ft|feat|featuring)\b\.?.*$|\s*[\(\[]\s*(?:ft|feat|featuring)\b.*$/i;
var REQ_TYPO_FROM = 5;

function requestWords(text) {
  return queryWords(text).filter(function (w) { return w !== 'by'; });
}

// Whether a and b differ by at most one edit (optimal string alignment).
function oneEdit(a, b) {
  var la = a.length, lb = b.length;
  if (la - lb > 1 || lb - la > 1) return false;
  var i = 0;
  while (i < la && i < lb && a.charCodeAt(i) === b.charCodeAt(i)) i++;
  if (i === la || i === lb) return true;
  if (la === lb) {
    if (a.slice(i + 1) === b.slice(i + 1)) return true;
    return a.charAt(i) === b.charAt(i + 1) && a.charAt(i + 1) === b.charAt(i) && a.slice(i + 2) === b.slice(i + 2);
  }
  return la > lb ? a.slice(i + 1) === b.slice(i) : a.slice(i) === b.slice(i + 1);
}

// Whether word w (five letters or more) is one typo away from a word of hay. One edit leaves
// the first or the last (n - 2) / 2 letters whole, so hay must hold one of them first.
function typoIn(hay, w) {
  var h = Math.max(1, Math.floor((w.length - 2) / 2));
  if (hay.indexOf(w.slice(0, h)) < 0 && hay.indexOf(w.slice(w.length - h)) < 0) return false;
  var words = hay.split(/[^\p{L}\p{N}]+/u);
  for (var i = 0; i < words.length; i++) if (oneEdit(w, words[i])) return true;
  return false;
}

// The library song a request names, loosely: every word in its titles or artists (a long word
// with one typo allowed); null when none. { e, c (the version to load), typos }.
function requestMatch(text) {
  var t = String(text == null ? '' : text);
  var tries = [requestWords(t)], cut = t.replace(RE_REQ_FEAT, '');
  if (cut !== t) tries.push(requestWords(cut));
  for (var k = 0; k < tries.length; k++) {
    var m = matchWords(tries[k], k ? cut : t);
    if (m) return m;
  }
  return null;
}

function matchWords(words, text) {
  if (!words.length) return null;
  var core = coreTitle(text), best = null, bestRank = -1e9, es = S.entries;
  for (var i = 0; i < es.length; i++) {
    var e = es[i];
    if (!e.hay) indexEntry(e);
    var typos = 0, ok = true, exact = [];
    for (var w = 0; w < words.length && ok; w++) {
      var word = words[w];
      if (e.hay.indexOf(word) >= 0) exact.push(word);
      else if (word.length >= REQ_TYPO_FROM && typoIn(e.hay, word)) typos++;
      else ok = false;
    }
    if (!ok) continue;
    var rank = -3 * typos + (e.core === core ? 6 : e.core.indexOf(words[0]) === 0 ? 3 : 0) + playScore(e);
    if (rank <= bestRank) continue;
    var copy = exact.length ? searchCopy(e, exact) : pick(e);
    if (!copy) continue;
    best = { e: e, c: copy, typos: typos };
    bestRank = rank;
  }
  return best;
}

// Requests kept by the page: { text, at (ms, first asked), times (ms, each ask), n (how many
// asked), gk (the song matched, empty: not in the library), done, doneAt (ms), air (done because
// it went on air) }. A request for a song already asked for and not yet played counts as one
// more ask; the same goes for the same words when the song is not in the library.
var REQ_DONE_KEEP_MS = 12 * 3600 * 1000;       // a done request is gone after a night
var REQ_OPEN_KEEP_MS = 7 * 24 * 3600 * 1000;   // an open one after a week
var REQ_MAX = 200;

function requestKey(r) {
  return r.gk ? 'gk:' + r.gk : 'tx:' + requestWords(r.text).join(' ');
}

// Adds a request (text, asked at `at` ms) to list reqs; returns the request it became.
function addRequestTo(reqs, text, at) {
  var t = String(text == null ? '' : text).trim().slice(0, 200);
  if (!t) return null;
  var m = S.entries.length ? requestMatch(t) : null;
  var r = { text: t, at: at, times: [at], n: 1, gk: m ? m.e.gk : '', lib: S.mtime, done: false, doneAt: 0, air: false };
  var key = requestKey(r);
  for (var i = 0; i < reqs.length; i++) {
    var o = reqs[i];
    if (!o.done && requestKey(o) === key) {
      o.n = (o.n || 1) + 1;
      o.times = (o.times || [o.at]).concat([at]).slice(-50);
      return o;
    }
  }
  reqs.push(r);
  if (reqs.length > REQ_MAX) reqs.splice(0, reqs.length - REQ_MAX);
  return r;
}

// Requests as stored (any shape) made whole, without those whose time is up at `now` (ms).
function keptRequests(list, now) {
  if (!Array.isArray(list)) return [];
  var out = [];
  for (var i = 0; i < list.length; i++) {
    var x = list[i];
    if (!x || typeof x.text !== 'string' || !x.text) continue;
    var at = typeof x.at === 'number' && x.at > 0 ? x.at : now;
    var r = {
      text: x.text.slice(0, 200), at: at,
      times: Array.isArray(x.times) ? x.times.filter(function (v) { return typeof v === 'number'; }).slice(-50) : [at],
      n: typeof x.n === 'number' && x.n >= 1 ? Math.floor(x.n) : 1,
      gk: typeof x.gk === 'string' ? x.gk : '', lib: typeof x.lib === 'number' ? x.lib : -1,
      done: !!x.done, doneAt: typeof x.doneAt === 'number' ? x.doneAt : 0, air: !!x.air
    };
    if (!r.times.length) r.times = [at];
    if (r.done && !r.doneAt) r.doneAt = now;
    if (r.done ? now - r.doneAt > REQ_DONE_KEEP_MS : now - r.at > REQ_OPEN_KEEP_MS) continue;
    out.push(r);
  }
  return out.slice(-REQ_MAX);
}

// The page's keys that it kept under its former address (a file URL), as the native side hands
// them over once: its settings, the endpoint, the requests and the similarity answers.
var CARRIED_KEYS = ['vt.settings', 'vt.ai', 'vt.requests'];
var RE_SIM_KEY = /^vt\.sim\.[0-9a-z]{1,7}$/;

// The settings, endpoint and requests keys `store` holds nothing under (read as the page starts,
// before it writes its defaults back).
function unsetKeys(store) {
  try {
    return CARRIED_KEYS.filter(function (k) { return store.getItem(k) === null; });
  } catch (err) {
    return [];
  }
}

// Writes each of `values` (key -> text) into `store` where the store holds no value of the DJ's
// under that key: none at all, or still what this page wrote there itself as it started
// (`defaults`, key -> text, for the keys unsetKeys found). A value the DJ set under the present
// address is newer than a carried one. Returns how many it wrote, or -1 when a setting, the
// endpoint or the requests could not be written; an answer that does not fit is let go (it is
// a cache).
function carryStored(store, values, defaults) {
  if (!values || typeof values !== 'object') return 0;
  var wrote = 0, failed = false;
  var keys = Object.keys(values).filter(function (k) {
    return typeof values[k] === 'string' && (CARRIED_KEYS.indexOf(k) >= 0 || RE_SIM_KEY.test(k));
  });
  // The DJ's own settings and requests before the answers, while there is room.
  keys.sort(function (a, b) { return RE_SIM_KEY.test(a) - RE_SIM_KEY.test(b); });
  keys.forEach(function (k) {
    try {
      var had = store.getItem(k);
      var own = defaults && Object.prototype.hasOwnProperty.call(defaults, k) && had === defaults[k];
      if ((had !== null && !own) || had === values[k]) return;
      store.setItem(k, values[k]);
      wrote++;
    } catch (err) {
      if (!RE_SIM_KEY.test(k)) failed = true;
    }
  });
  return failed ? -1 : wrote;
}

// Marks done the open requests whose song went on air at or after they were asked: tonight's
// heard songs (S.tonightRows: the on-air feed's, else the played marks') and the song on air
// now. Returns how many it marked.
function requestsHeard(reqs, now) {
  var heard = (S.tonightRows || []).slice();
  var air = S.onAir && S.onAir.now;
  if (air) heard.push({ at: Number(air.audibleAt) || 0, gk: playedKey(air.title, air.artist, air.file) });
  var marked = 0;
  for (var i = 0; i < reqs.length; i++) {
    var r = reqs[i];
    if (r.done || !r.gk) continue;
    for (var j = 0; j < heard.length; j++) {
      var h = heard[j];
      if (h.gk === r.gk && h.at > 0 && h.at * 1000 >= r.at) {
        r.done = true;
        r.air = true;
        r.doneAt = now;
        marked++;
        break;
      }
    }
  }
  return marked;
}

/* ---------- model access ---------- */

function aiCan() {
  return !!(CAP.sample || (AI_URL && AI_ANON));
}

function simLocal(gk) {
  try {
    var v = localStorage.getItem('vt.sim.' + hashStr(gk));
    if (!v) return null;
    var a = JSON.parse(v);
    return a && a.gk === gk ? a : null;
  } catch (err) {
    return null;
  }
}

function simSaveLocal(gk, answer) {
  try {
    localStorage.setItem('vt.sim.' + hashStr(gk), JSON.stringify(answer));
  } catch (err) { /* quota: the page cache still holds it */ }
}
