/* Vantrel page: the DJ view, search, settings, owner console, and the channel to the native side.
 *
 * Every text that comes from the library, Serato or a model reaches the screen through
 * textContent, never as markup. */

var UI = {};
var LOAD_GUARD_MS = 20000;
var TAP_HOLD_MS = 120000;   // how long after a tap on a deck its undoing is still news

function $(id) { return document.getElementById(id); }

function post(msg) {
  try {
    window.webkit.messageHandlers.dravio.postMessage(msg);
  } catch (err) { /* opened outside the app: nobody to tell */ }
}

function el(tag, cls, text) {
  var n = document.createElement(tag);
  if (cls) n.className = cls;
  if (text !== undefined) n.textContent = text;
  return n;
}

/* ---------- settings ---------- */

function loadSettings() {
  try {
    var s = JSON.parse(localStorage.getItem('vt.settings') || '{}');
    if (s.range >= 1 && s.range <= 30) S.range = s.range;
    if (typeof s.anyBpm === 'boolean') S.anyBpm = s.anyBpm;
    if (typeof s.anyKey === 'boolean') S.anyKey = s.anyKey;
    if (typeof s.anyGenre === 'boolean') S.anyGenre = s.anyGenre;
    if (s.oldDays >= 1) S.oldDays = s.oldDays;
    if (typeof s.clean === 'boolean') S.clean = s.clean;
    UI.size = s.size === 'big' ? 'big' : 'slim';
    UI.text = s.text === 's' || s.text === 'l' ? s.text : 'm';
    var ai = JSON.parse(localStorage.getItem('vt.ai') || '{}');
    AI_URL = typeof ai.url === 'string' ? ai.url : '';
    AI_ANON = typeof ai.key === 'string' ? ai.key : '';
  } catch (err) {
    UI.size = 'slim';
    UI.text = 'm';
  }
}

function saveSettings() {
  try {
    localStorage.setItem('vt.settings', JSON.stringify({
      range: S.range, anyBpm: S.anyBpm, anyKey: S.anyKey, anyGenre: S.anyGenre, oldDays: S.oldDays, clean: S.clean, size: UI.size,
      text: UI.text
    }));
  } catch (err) { /* the defaults come back next time */ }
}

function saveAi() {
  try {
    localStorage.setItem('vt.ai', JSON.stringify({ url: AI_URL, key: AI_ANON }));
  } catch (err) { /* kept for this page load only */ }
}

// The endpoint as a browser writes it (host in punycode), which is how the native side takes it.
function endpointHref(url) {
  try {
    return url ? new URL(url).href : '';
  } catch (err) {
    return url;
  }
}

// The native side lets the page reach no web address but the endpoint's, and says when it has.
function tellEndpoint() {
  post({ type: 'endpoint', url: endpointHref(AI_URL) });
}

// The key is shown only as its last four characters.
function maskedKey(k) {
  if (!k) return 'NO KEY SET';
  return 'KEY SAVED ····' + (k.length > 8 ? k.slice(-4) : '');
}

/* ---------- virtual list ---------- */

// Draws only the rows in sight, so a list of the whole library scrolls as fast as one of ten.
function VList(host, rowH, render) {
  this.host = host;
  this.rowH = rowH;
  this.render = render;
  this.items = [];
  this.rows = [];
  this.cursor = -1;   // the row the keyboard is on (an index of items), -1 for none
  this.spacer = el('div', 'vspace');
  host.appendChild(this.spacer);
  var self = this;
  host.addEventListener('scroll', function () { self.paint(false); }, { passive: true });
}
VList.prototype.set = function (items, keepScroll) {
  // The keyboard's row stays on its song when the list is made again, if the song is still there.
  var at = this.cursor >= 0 && this.items[this.cursor] ? this.items[this.cursor] : null;
  this.cursor = -1;
  for (var k = 0; at && at.e && k < items.length; k++) {
    if (items[k].e && items[k].e.gk === at.e.gk) { this.cursor = k; break; }
  }
  this.items = items;
  this.spacer.style.height = (items.length * this.rowH) + 'px';
  if (!keepScroll) this.host.scrollTop = 0;
  this.paint(true);
};
// Moves the keyboard's row by `by` rows (0: onto the first song), past dividers, and scrolls it into
// sight; at either end it stays.
VList.prototype.move = function (by) {
  var n = this.items.length, i = this.cursor, step = by < 0 ? -1 : 1;
  if (!n) return;
  if (i < 0 || by === 0) { i = -1; step = 1; by = 1; }
  for (var left = Math.abs(by), j = i; left > 0;) {
    j += step;
    if (j < 0 || j >= n) break;
    if (this.items[j].divider) continue;
    i = j;
    left--;
  }
  if (i < 0) return;
  this.cursor = i;
  var top = i * this.rowH, h = this.host.clientHeight;
  if (top < this.host.scrollTop) this.host.scrollTop = top;
  else if (top + this.rowH > this.host.scrollTop + h) this.host.scrollTop = top + this.rowH - h;
  this.paint(false);
};
VList.prototype.current = function () {
  var x = this.cursor >= 0 ? this.items[this.cursor] : null;
  return x && x.c ? x : null;
};

VList.prototype.paint = function (force) {
  var h = this.host.clientHeight || 600, top = this.host.scrollTop, n = this.items.length;
  var first = Math.max(0, Math.floor(top / this.rowH) - 3);
  var last = Math.min(n, Math.ceil((top + h) / this.rowH) + 3);
  var used = 0;
  for (var i = first; i < last; i++, used++) {
    var row = this.rows[used];
    if (!row) {
      row = el('div', 'row');
      this.rows.push(row);
      this.host.appendChild(row);
    }
    if (force || row.__i !== i || row.__item !== this.items[i]) {
      row.__i = i;
      row.__item = this.items[i];
      this.render(row, this.items[i], i);
    }
    row.style.transform = 'translateY(' + (i * this.rowH) + 'px)';
    row.classList.toggle('cursor', i === this.cursor);
    row.hidden = false;
  }
  for (; used < this.rows.length; used++) {
    this.rows[used].hidden = true;
    this.rows[used].__i = -1;
  }
};

/* ---------- song rows ---------- */

function renderSongRow(row, item) {
  if (!row.__built) {
    row.textContent = '';
    row.__l = row.appendChild(el('button', 'ld L', 'L'));
    row.__l.title = 'LOAD ONTO DECK L';
    var meta = row.appendChild(el('div', 'meta'));
    row.__t = meta.appendChild(el('div', 't'));
    row.__a = meta.appendChild(el('div', 'a'));
    row.__v = row.appendChild(el('button', 'vers'));
    row.__v.title = 'TAP TO PICK A VERSION';
    row.__vn = row.__v.appendChild(el('span', 'vn'));
    row.__v.appendChild(el('span', 'vw', ' VERSIONS'));
    row.__why = row.appendChild(el('div', 'why'));
    row.__bpm = row.appendChild(el('div', 'chip bpm'));
    row.__bp = row.__bpm.appendChild(el('span', 'bp'));
    row.__bo = row.__bpm.appendChild(el('span', 'bo'));
    row.__key = row.appendChild(el('div', 'chip key'));
    row.__r = row.appendChild(el('button', 'ld R', 'R'));
    row.__r.title = 'LOAD ONTO DECK R';
    row.__div = row.appendChild(el('div', 'divider'));
    row.__built = true;
  }
  var divider = !!item.divider;
  row.classList.toggle('is-divider', divider);
  if (divider) {
    row.__div.textContent = item.divider;
    return;
  }
  var e = item.e, c = item.c;
  row.classList.toggle('overflow', !!item.overflow);
  row.classList.toggle('like', !!item.like);
  row.__t.textContent = c[0];
  row.__a.textContent = c[1] || '—';
  // How many versions the song has; a tap shows them, each with its own L and R.
  var nv = versionsOf(e).length;
  row.__v.hidden = nv < 2;
  row.__vn.textContent = String(nv);
  row.__v.title = 'THIS SONG HAS ' + nv + ' VERSIONS · TAP TO PICK ONE';
  row.__why.textContent = item.why || '';
  row.__why.hidden = !item.why;
  // A narrow list hides the badge; the title's tooltip still says why.
  row.__t.title = item.why ? c[0] + ' \u00b7 ' + item.why : c[0];
  // The tempo it plays at first; the song's own below it when it mixes at half or double time.
  var bpm = bpmText(e, item.t, S.nowEntry).split('\n');
  row.__bp.textContent = bpm[0];
  row.__bo.textContent = bpm[1] || '';
  row.__bo.hidden = !bpm[1];
  row.__bpm.classList.toggle('two', !!bpm[1]);
  row.__bpm.title = !e.b ? 'NO TEMPO' : item.t && item.t.f !== 1 ?
    'PLAYS AS ' + fmtBpm(e.b * item.t.f) + ' BPM AT ' + (item.t.f === 0.5 ? 'HALF' : 'DOUBLE') + ' TIME · THE SONG IS ' +
    fmtBpm(e.b) + ' BPM' : 'THE SONG IS ' + fmtBpm(e.b) + ' BPM';
  row.__bpm.classList.toggle('far', !!item.outBpm);
  row.__key.textContent = e.k || '—';
  var ks = item.km ? item.km.s : -1;
  row.__key.className = 'chip key ' + (ks >= 1 ? 'k-same' : ks >= IN_KEY && e.k ? 'k-good' : ks >= 0 && ks < IN_KEY ? 'k-off' : '');
  row.__key.title = (item.km ? item.km.l + ' · ' : '') + (KEY_STATES[row.__key.className.slice(9)] || 'KEY') +
    ' · TAP FOR WHAT THE COLOURS MEAN';
}

// What a key chip's look says, by its class (the legend a tap on a chip opens says the same).
var KEY_STATES = { 'k-same': 'SAME KEY', 'k-good': 'MIXES IN KEY', 'k-off': 'CLASHES', '': 'NO KEY TO COMPARE' };

/* ---------- the versions of a song ---------- */

// Every version of the song of a row, the one the row shows marked, each with its own L and R.
function openVersions(item) {
  var e = item && item.e;
  var list = versionsOf(e);
  if (list.length < 2) return;
  var box = $('versList');
  box.textContent = '';
  $('versHead').textContent = list.length + ' VERSIONS · ' + (item.c[1] || '—');
  list.forEach(function (c) {
    var line = box.appendChild(el('div', 'vrow' + (c === item.c ? ' cur' : '')));
    line.__item = { e: e, c: c };
    var l = line.appendChild(el('button', 'ld L', 'L'));
    l.title = 'LOAD THIS VERSION ONTO DECK L';
    var meta = line.appendChild(el('div', 'meta'));
    meta.appendChild(el('div', 't', c[0]));
    meta.appendChild(el('div', 'a', c[1] || '—'));
    line.appendChild(el('div', 'vkind', versionLabel(kindOf(c)) + (c === item.c ? ' · SHOWN' : '')));
    var r = line.appendChild(el('button', 'ld R', 'R'));
    r.title = 'LOAD THIS VERSION ONTO DECK R';
  });
  $('versions').hidden = false;
}

function closeVersions() {
  var box = $('versions');
  if (box.hidden) return false;
  box.hidden = true;
  $('versList').textContent = '';
  return true;
}

/* ---------- the DJ view ---------- */

function nowEntry() {
  return S.now ? S.byKey.get(S.now) || null : null;
}

function drawDecks() {
  ['L', 'R'].forEach(function (side) {
    var d = S.decks[side], card = $('deck' + side);
    card.querySelector('.t').textContent = d && d.t ? d.t : 'EMPTY';
    card.querySelector('.a').textContent = d && d.t ? (d.a || '') : '';
    card.classList.toggle('empty', !(d && d.t));
    card.classList.toggle('live', S.live === side);
    // An empty deck cannot be the live one: no offer to make it so.
    card.querySelector('.state').textContent = S.live === side ? 'LIVE' : d && d.t ? 'TAP = LIVE' : '';
  });
  drawSerato();
}

function drawSerato() {
  var st = seratoState(UI.info), b = $('serato');
  b.className = 'sstate ' + st.kind;
  b.querySelector('.st').textContent = st.text;
  b.querySelector('.sd').textContent = st.detail;
  b.title = st.detail;
}

function drawNow() {
  var e = nowEntry();
  S.nowEntry = e;
  $('nowT').textContent = S.nowTitle || 'NOTHING PLAYING YET';
  $('nowA').textContent = S.nowArtist || '';
  var bits = [];
  if (e) {
    if (e.b) bits.push(fmtBpm(e.b) + ' BPM');
    if (e.k) bits.push(e.k);
    if (e.y) bits.push(String(e.y));
    if (e.g) bits.push(e.g.toUpperCase());
  } else if (S.nowTitle) {
    bits.push(S.entries.length ? 'NOT FOUND IN YOUR LIBRARY' : 'NO LIBRARY YET');
  }
  $('nowMeta').textContent = bits.join(' · ');
  var sim = '';
  if (e) {
    var idx = SIM.cache[e.gk];
    if (idx) sim = idx.sc ? 'SCENE: ' + idx.sc : 'SIMILAR SONGS KNOWN';
    else if (SIM.busy.has(e.gk)) sim = 'FINDING SIMILAR SONGS…';
    // Similarity is optional: a DJ who never set an endpoint is not told it is off; one who set
    // an endpoint without its key is.
    else if (!aiCan() && AI_URL) sim = 'SIMILARITY OFF · NO KEY';
  }
  $('nowSim').textContent = sim;
  drawToggles();   // the style lock's tip names the family of the song playing
}

// What the DJ view depends on; the mark of the similarity being asked for goes last, as it changes
// the line of the song playing but not the next list (rankSig: the rest).
function djSig() {
  return [S.now, S.clean, S.range, S.anyBpm, S.anyKey, S.anyGenre, S.oldDays, S.entries.length, S.mtime,
    S.decks.L && S.decks.L.gk, S.decks.R && S.decks.R.gk, UI.histStamp || 0,
    S.now && SIM.cache[S.now] ? 1 : 0, typeof window.simPrompt, SIM.busy.has(S.now) ? 1 : 0].join('~');
}

function rankSig(sig) {
  return sig.slice(0, sig.lastIndexOf('~'));
}

function drawDj() {
  drawDecks();
  drawNow();
  if (S.view !== 'dj') return;
  var head = $('listHead');
  var e = nowEntry();
  var sig = djSig();
  if (sig === djCache.sig) return;
  // The similarity being asked for shows in drawNow alone: asked for and answered with nothing
  // (right after every first draw), it leaves the list as it is, where ranking a big library again
  // took 50 to 300 ms. Any other change clears the sig, and the list is made again.
  var same = djCache.sig !== '' && rankSig(djCache.sig) === rankSig(sig);
  djCache.sig = sig;
  if (same) return;
  var items = [];
  showReason(null);
  showEmpty(null);
  if (!S.entries.length) {
    if (UI.noLibrary) {
      head.textContent = '';
      showEmpty('NO SERATO LIBRARY FOUND',
        'VANTREL LOOKED FOR ~/Music/_Serato_/database V2. LET SERATO DJ SAVE YOUR LIBRARY THERE (OR COPY ' +
        'YOUR _Serato_ FOLDER INTO ~/Music), THEN TAP RELOAD.', 'RELOAD LIBRARY', function () { post({ type: 'library' }); });
    } else if (UI.libCut) {
      head.textContent = '';
      showEmpty('SERATO LIBRARY FILE LOOKS UNFINISHED',
        'VANTREL FOUND ~/Music/_Serato_/database V2 BUT IT STOPS SHORT, AS IF SERATO CLOSED WHILE SAVING IT. ' +
        'OPEN SERATO DJ ONCE SO IT WRITES THE FILE AGAIN; VANTREL READS IT AS SOON AS IT CHANGES.');
    } else {
      head.textContent = 'WAITING FOR YOUR SERATO LIBRARY';
    }
  } else if (!e) {
    head.textContent = S.nowTitle ? 'PLAYING SONG NOT IN LIBRARY · SEARCH TO LOAD' : 'NEXT · START A SONG IN SERATO';
  } else {
    var list = keepList(e, 30);
    // A divider only where every song after it is off key (the similarity tiers interleave).
    var from = list.length;
    while (from > 0 && list[from - 1].overflow) from--;
    for (var i = 0; i < list.length; i++) {
      if (i === from && from > 0) items.push({ divider: 'OFF KEY' });
      items.push(list[i]);
    }
    head.textContent = 'NEXT · ' + list.length + ' SONGS · ±' + (S.anyBpm ? WIDE_BPM : S.range) + ' BPM' +
      (S.anyKey ? ' · ANY KEY' : '') + (S.anyGenre ? ' · ANY STYLE' : '') + (S.clean ? ' · CLEAN ONLY' : '');
    showReason(shortListReason(e, list));
    if (!list.length) showEmpty('NO SONG FITS', '');
  }
  djCache.list = items;
  UI.list.set(items, false);
}

// Asks for the similarity of the song playing when it changes, and again now and then after a
// failed try (wantSim itself keeps to the back-off). Never from drawDj: wantSim draws.
function askSimilar() {
  if (S.now && typeof window.wantSim === 'function') window.wantSim(S.now);
}

// Says why the next list is short, with a tap that widens the tempo window.
function showReason(r) {
  var box = $('reason');
  box.hidden = !r;
  if (!r) return;
  box.querySelector('.why').textContent = r.text;
  box.querySelector('.why').title = r.text;
  var b = $('widenBtn');
  b.hidden = !r.widen;
  b.textContent = r.widen ? 'WIDEN TO ±' + r.widen + ' BPM' : '';
  UI.widenTo = r.widen;
}

// One message in place of the list (no library, no match), with an optional action.
function showEmpty(msg, sub, action, act) {
  var box = $('empty');
  box.hidden = !msg;
  if (!msg) return;
  box.querySelector('.msg').textContent = msg;
  box.querySelector('.sub').textContent = sub || '';
  var b = $('emptyAct');
  b.hidden = !action;
  b.textContent = action || '';
  UI.emptyAct = act || null;
}

function drawView() {
  if (S.view === 'dj') drawDj();
  else if (S.view === 'results') drawResults();
  else { drawDecks(); drawNow(); drawTonight(); }
}

function drawResults() {
  drawDecks();
  drawNow();
  if (S.view !== 'results') return;
  showReason(null);
  var found = sortResults(searchLibrary(S.query, 0), UI.sortBy, UI.sortDesc);
  drawSortBar();
  showEmpty(found.length ? null : 'NO MATCH', found.length ? '' : 'NOTHING IN YOUR LIBRARY HOLDS “' +
    S.query.trim() + '”' + (S.clean ? ' IN A VERSION CLEAN ONLY ALLOWS' : ''));
  $('listHead').textContent = 'SEARCH · ' + found.length + (found.length === 1 ? ' SONG' : ' SONGS') +
    (S.clean ? ' · CLEAN ONLY' : '') + (UI.indexing ? ' · INDEXING…' : '') + ' · ESC TO GO BACK';
  var e = nowEntry();
  if (e) {
    for (var i = 0; i < found.length; i++) {
      found[i].t = tempo(e.b, found[i].e.b);
      found[i].km = keyMatch(e.k, found[i].e.k);
    }
  }
  UI.list.set(found, false);
}

// The columns search results sort by, the one in use marked with its direction.
function drawSortBar() {
  $('sortBar').hidden = S.view !== 'results';
  Array.from($('sortBar').querySelectorAll('button')).forEach(function (b) {
    var by = b.getAttribute('data-sort'), on = by === (UI.sortBy || '');
    b.classList.toggle('on', on);
    b.setAttribute('aria-pressed', on ? 'true' : 'false');
    b.textContent = b.textContent.replace(/ [▲▼]$/, '') + (on && by ? (UI.sortDesc ? ' ▼' : ' ▲') : '');
  });
}

// A tap on a column sorts by it (year and last played newest first); a second tap turns it.
function sortBy(by) {
  if (by && by === UI.sortBy) UI.sortDesc = !UI.sortDesc;
  else UI.sortDesc = !!SORT_NEWEST_FIRST[by];
  UI.sortBy = by;
  if (S.view === 'results') drawResults(); else drawSortBar();
}

function simArrived(gk) {
  if (gk === S.now) {
    djCache.sig = '';
    if (S.view === 'dj') drawDj(); else drawNow();
  }
}

function redraw() {
  djCache.sig = '';
  drawView();
}

/* ---------- tonight ---------- */

function clock(sec) {
  if (!(sec > 0)) return '--:--';
  var d = new Date(sec * 1000);
  return String(d.getHours()).padStart(2, '0') + ':' + String(d.getMinutes()).padStart(2, '0');
}

// The songs of this set from Serato's history, newest first, with their times and decks.
function drawTonight() {
  if (S.view !== 'tonight') return;
  var box = $('tonightList'), rows = S.tonightRows;
  box.textContent = '';
  var head = 'TONIGHT';
  if (UI.histFailed && !rows) {
    box.appendChild(el('div', 'tnote', 'NO SERATO 5 HISTORY FOUND: TONIGHT NEEDS SERATO\'S master.sqlite'));
  } else if (!rows) {
    box.appendChild(el('div', 'tnote', S.entries.length ? 'READING SERATO\'S HISTORY…' : 'WAITING FOR YOUR SERATO LIBRARY'));
  } else if (!rows.length) {
    box.appendChild(el('div', 'tnote', 'NOTHING PLAYED IN THIS SET YET'));
  } else {
    head += ' · ' + rows.length + (rows.length === 1 ? ' SONG' : ' SONGS') + ' · NEWEST FIRST';
    for (var i = 0; i < rows.length; i++) {
      var r = rows[i], line = box.appendChild(el('div', 'tplay'));
      line.appendChild(el('span', 'ttime', clock(r.at)));
      line.appendChild(el('span', 'tdeck', r.deck ? 'DECK ' + r.deck : ''));
      var meta = line.appendChild(el('span', 'tmeta'));
      meta.appendChild(el('span', 't', r.title));
      meta.appendChild(el('span', 'a', r.artist || '—'));
    }
  }
  $('tonightHead').textContent = head;
}

/* ---------- loading onto a deck ---------- */

function requestLoad(item, side) {
  if (!item || !item.c) return;
  var since = Date.now() - (UI.loadAt || 0);
  if (UI.loading && since < LOAD_GUARD_MS) {
    showAnswer('busy', 'STILL LOADING ' + UI.loading + ' · WAIT FOR IT');
    return;
  }
  UI.loadAt = Date.now();
  UI.loading = item.c[0];
  showAnswer('pending', 'LOADING ' + item.c[0] + ' ON DECK ' + side + '…');
  post({ type: 'load', title: item.c[0], artist: item.c[1] || '', side: side, clean: !!S.clean });
}

function showAnswer(kind, text, ms) {
  var a = $('answer');
  a.className = 'answer ' + kind;
  a.textContent = text;
  a.hidden = false;
  clearTimeout(UI.answerTimer);
  if (kind === 'ok') UI.answerTimer = setTimeout(function () { a.hidden = true; }, 8000);
  if (kind === 'busy') UI.answerTimer = setTimeout(function () { a.hidden = true; }, ms || 3000);
}

/* ---------- history ---------- */

function sql(file, q, limit, done) {
  UI.sqlNext = (UI.sqlNext || 0) + 1;
  var id = UI.sqlNext;
  UI.sqlWait = UI.sqlWait || {};
  UI.sqlWait[id] = done;
  post({ type: 'sql', id: id, file: file, q: q, limit: limit });
  return id;
}

function readHistory() {
  if (!S.entries.length || UI.histBusy) return;
  var since = Date.now() - (UI.histAt || 0);
  if (since < 60000 && UI.histAt) return;
  UI.histBusy = true;
  UI.histAt = Date.now();
  sql(HISTORY_FILE, HISTORY_SQL, 200000, function (rows) {
    UI.histBusy = false;
    UI.histFailed = !rows;
    if (rows && !rows.length) {
      S.histTonight = [];
      heardTonight();
    }
    if (!rows || !rows.length) drawTonight();
    if (rows && learnHistory(rows)) {
      UI.histStamp = Date.now();
      var after = function () {
        redraw();
        checkRequests();
      };
      // A big library is ranked again in a task of its own, after what is already due: its
      // ranking takes 100 ms or more, with the learning and a slice of indexing before it more.
      if (S.lib.n > SMALL_LIBRARY) setTimeout(after, 0); else after();
    }
  });
}

/* ---------- the library ---------- */

// Longest stretch of work between two turns of the page's event loop while a library is taken
// in, in ms: short enough that a click or a key never waits long for it.
var SLICE_MS = 40;

// Takes a library in: grouped in slices (a library of a usual size from within the call, so it
// is mostly in place when the call returns; a big one only after the call, whose reading of the
// document is already the longest wait of the page), then looked up, drawn, indexed and stored.
// A newer library stops an older one still being grouped; until the new one is in place the view
// shows the old one. `kept`: the store holds the library already (it came from there) or has it
// written by the worker that read it.
function ingest(lib, kept) {
  var t0 = performance.now(), run = UI.buildRun = (UI.buildRun || 0) + 1;
  UI.waiting = null;
  // Grouping by the page's own rules needs the file names of untitled tracks: a library that
  // sends them later and no grouping of its own waits for them.
  if (lib.later.indexOf('pfil') >= 0 && !lib.groups) {
    UI.waiting = lib;
    post({ type: 'libraryLater', mtime: lib.mtime });
    return;
  }
  var build = new LibraryBuild(lib), work = 0;
  var slice = function () {
    if (run !== UI.buildRun) return;
    var s = performance.now(), done = build.step(s + SLICE_MS);
    work += performance.now() - s;
    if (!done) nextTask(slice);
    else if (build.n <= SMALL_LIBRARY) taken(build, kept, t0, work);
    // A big library's songs are put in place and drawn in a task of their own.
    else nextTask(function () { if (run === UI.buildRun) taken(build, kept, t0, work); });
  };
  if (build.n <= SMALL_LIBRARY) slice(); else nextTask(slice);
}
// Up to this many tracks the first slice runs within the call that delivers them: 10,000 tracks
// take about 15 ms of it in a page that has just started, so their first view needs no further
// turn of the event loop (which cost 25 to 35 ms at start-up, a frame often among it).
var SMALL_LIBRARY = 20000;

function taken(build, kept, t0, work) {
  var t1 = performance.now(), run = UI.buildRun;
  var n = build.finish();
  // A big library is drawn in a task of its own: the songs' ordering takes a moment already. The
  // versions its first ranking picks among are looked at before, in slices.
  if (build.n > SMALL_LIBRARY) {
    var playing = S.nowTitle ? S.byKey.get(findKey(S.nowTitle, S.nowArtist)) : null, at = 0;
    work += performance.now() - t1;
    var warm = function () {
      if (run !== UI.buildRun) return;
      var s = performance.now();
      at = warmPicks(playing, at, s + SLICE_MS);
      work += performance.now() - s;
      if (at >= 0) nextTask(warm);
      else nextTask(function () { if (run === UI.buildRun) shown(build, kept, t0, work, n); });
    };
    nextTask(warm);
  } else {
    shown(build, kept, t0, work + performance.now() - t1, n);
  }
}

// The library just put in place, drawn; then what follows its first draw.
function shown(build, kept, t0, work, n) {
  var t1 = performance.now();
  if (S.nowTitle) S.now = findKey(S.nowTitle, S.nowArtist);
  deckKeys();
  setTimeout(askSimilar, 0);
  UI.libText = n ? 'LIBRARY · ' + n.toLocaleString('en-US') + ' SONGS · ' +
    S.lib.n.toLocaleString('en-US') + ' FILES' : 'LIBRARY IS EMPTY';
  $('status').textContent = UI.libText;
  redraw();
  drawRequests();
  UI.ingestMs = performance.now() - t0;    // from the call to the drawn view, yields included
  UI.buildMs = work + performance.now() - t1;   // the page's own work in that time
  // For the start-up measurement: once the view is on screen. The second frame's callback runs
  // after the first frame, which holds the view, was painted.
  requestAnimationFrame(function () {
    requestAnimationFrame(function () { UI.viewAt = Date.now(); });
  });
  // Only the DJ view is needed at once; the search index and the history come after its draw.
  afterFirstDraw();
  // After the first paint: writing the store takes a moment on a big library (and a library
  // still waiting for its later columns is stored once they are in).
  if (!kept && !build.lib.later.length) storeSoon(build.lib);
  UI.histAt = 0;
}

function storeSoon(lib) {
  // The store holds this library already (a time without a fraction is no proof of that).
  if (lib.mtime % 1 && storedMtime() === lib.mtime) {
    UI.saved = true;
    return;
  }
  setTimeout(function () {
    if (S.lib === lib) saveLibrary(lib).then(function (ok) { UI.saved = ok; });
  }, 400);
}

// The later columns of the library being shown (or waiting): put in, and once all are there,
// the history read and the library stored.
function laterCame(part) {
  var lib = UI.waiting || S.lib;
  if (!takeLater(lib, part) || lib.later.length) return;
  if (lib === UI.waiting) {
    ingest(lib, false);
    return;
  }
  S.byFile = null;
  readHistory();
  storeSoon(lib);
}

// Work the first draw does without, done in short slices so the view keeps answering:
// the play history (its answer is learnt when it comes; it needs the file names, which may
// come later) and the search index.
function afterFirstDraw() {
  var run = UI.indexRun = (UI.indexRun || 0) + 1, at = 0, files = 0;
  UI.indexing = true;
  var slice = function () {
    if (run !== UI.indexRun) return;   // a newer library took over
    // First the songs by file name, which the history's answer is matched by; then the history
    // is asked for, and the search index made while it comes.
    if (files < S.entries.length) {
      files = indexFiles(files, performance.now() + SLICE_MS / 2);
      if (files >= S.entries.length && !S.lib.later.length) readHistory();
      nextTask(slice);
      return;
    }
    at = indexSearch(at, performance.now() + SLICE_MS / 2);
    if (at < S.entries.length) { nextTask(slice); return; }
    UI.indexing = false;
    UI.searchAt = Date.now();
    // The results found so far are the same; only the head stops saying so (and the list keeps
    // where the DJ scrolled to).
    if (S.view === 'results') $('listHead').textContent = $('listHead').textContent.replace(' · INDEXING…', '');
  };
  setTimeout(function () {
    if (run !== UI.indexRun) return;
    if (S.lib.later.length) post({ type: 'libraryLater', mtime: S.lib.mtime });
    nextTask(slice);
  }, 0);
}

// The library the native side put out for the page (libraryAt): the page's worker fetches and
// reads it, so the page's own thread only spells out its columns and groups its songs, both in
// slices. A newer library ends the worker of an older one and stops its spelling.
function fetchLibrary(where) {
  if (!where || typeof where !== 'object' || typeof where.url !== 'string') return;
  if (UI.worker) UI.worker.terminate();
  var run = UI.fetchRun = (UI.fetchRun || 0) + 1, t0 = performance.now(), worker = UI.spare;
  UI.spare = null;
  try {
    worker = UI.worker = worker || new Worker('library_worker.js');
  } catch (err) {
    UI.worker = null;
    return;
  }
  var done = function () {
    worker.terminate();
    if (UI.worker === worker) UI.worker = null;
  };
  worker.onmessage = function (ev) {
    var m = ev.data || {};
    if (run !== UI.fetchRun) { done(); return; }
    if (m.lib) {
      // For the benchmarks: the worker's steps, and when the library reached this thread.
      UI.readTimes = m.times;
      UI.readMs = performance.now() - t0;
      UI.arrivedAt = performance.now();
      var arrival = new LibraryArrival(m.lib), spell = 0;
      var slice = function () {
        if (run !== UI.fetchRun) return;
        var s = performance.now(), all = arrival.step(s + SLICE_MS);
        spell += performance.now() - s;
        if (!all) { nextTask(slice); return; }
        UI.spellMs = spell;
        // Kept: the worker writes the store.
        ingest(arrival.lib, true);
      };
      nextTask(slice);
    } else if (m.stored !== undefined) {
      done();
      if (m.stored === null && m.text) {
        try { localStorage.setItem(LIB_LS_KEY, m.text); m.stored = m.mtime; } catch (err) { /* too big */ }
      }
      if (m.stored === null) return;
      try {
        if (!m.text) localStorage.removeItem(LIB_LS_KEY);
        localStorage.setItem(LIB_STORED_KEY, String(m.stored || 1));
      } catch (err) { /* the next start looks in IndexedDB all the same */ }
      UI.saved = true;
    } else if (m.failed) {
      done();
      // Nothing came: what the page shows stays, and the stored library stands in if none does.
      if (!S.entries.length) useStored();
    }
  };
  worker.onerror = function () {
    if (run === UI.fetchRun) { done(); if (!S.entries.length) useStored(); }
  };
  worker.postMessage({ url: where.url, storedMtime: storedMtime() });
}

function deckKeys() {
  ['L', 'R'].forEach(function (side) {
    var d = S.decks[side];
    if (d) d.gk = d.t ? findKey(d.t, d.a) : '';
  });
}

/* ---------- calls from the native side ---------- */

/* ---------- on air ---------- */

function fillAir() {
  var a = UI.air;
  if (!a) return;
  $('airOn').checked = !!a.enabled;
  $('airPort').value = a.port;
  if ($('airLan')) $('airLan').checked = !!a.localNetwork;
  $('airHold').value = a.hold;
  $('airBlend').value = a.blendLimit;
  $('airFolder').value = a.folder || '';
  $('airTemplate').value = a.template || '';
  $('airState').textContent = a.error ? '✗ ' + a.error :
    a.enabled ? 'OVERLAY: HTTP://127.0.0.1:' + a.port + '/OVERLAY' : 'FEED OFF · NOTHING LISTENS';
}

// The native side checks every value again and answers with onAirSettings.
function applyAir() {
  var num = function (id) { var v = Number($(id).value); return $(id).value.trim() === '' ? -1 : v; };
  post({
    type: 'onAirSettings', enabled: $('airOn').checked, port: num('airPort'),
    localNetwork: !!($('airLan') && $('airLan').checked),
    hold: num('airHold'), blendLimit: num('airBlend'),
    folder: $('airFolder').value.trim(), template: $('airTemplate').value
  });
  $('airState').textContent = 'APPLYING…';
}

function exportSet() {
  var b = $('exportState');
  b.hidden = false;
  b.textContent = 'WRITING…';
  post({ type: 'onAirExport', format: $('exportFmt').value });
}

window.Dravio = {
  status: function (text) {
    var t = String(text == null ? '' : text);
    // "No library" is said once, in place of the list, with where Vantrel looked.
    var none = /^NO LIBRARY FOUND/.test(t);
    // A library file cut short: said in place of the list while there is none, else here.
    // The stored library stands in for it as for none.
    var cut = /^SERATO LIBRARY FILE LOOKS UNFINISHED/.test(t);
    if (none || cut) useStored();
    if (none !== !!UI.noLibrary || cut !== !!UI.libCut) {
      UI.noLibrary = none;
      UI.libCut = cut;
      djCache.sig = '';
      if (S.view === 'dj') drawDj();
    }
    $('status').textContent = none || (cut && !S.entries.length) ? '' : t;
  },
  // Columns of a big library, ahead of the libraryFromMac call that completes them.
  libraryPart: function (part) {
    UI.libParts = gatherPart(UI.libParts, part);
  },
  // Columns of a big library the page asked for once it was drawn ("libraryLater").
  libraryLater: function (part) {
    laterCame(part);
  },
  // What the page kept under its former address (a file URL), handed over once: stored where
  // this address holds no value of the DJ's yet, then confirmed. A page that took any of it starts again, so
  // that its settings and requests apply; one that could not store it says nothing, and is
  // offered it again at the next start.
  carryOver: function (values) {
    var wrote = carryStored(localStorage, values, UI.defaults);
    if (wrote < 0) return;
    post({ type: 'carriedOver' });
    if (wrote > 0) location.reload();
  },
  // The library's address, for the page's worker to read it: {url, mtime}.
  libraryAt: function (where) {
    fetchLibrary(where);
  },
  libraryFromMac: function (doc) {
    // Also takes the document as JSON text: WebKit parses a big string with JSON.parse faster
    // than the same document written as a script literal.
    if (typeof doc === 'string') {
      try {
        doc = JSON.parse(doc);
      } catch (err) {
        return;
      }
    }
    // Serato's document (one object per track) or the same library in columns; anything else
    // leaves the library the page holds.
    var held = UI.libParts;
    UI.libParts = null;
    var lib = libraryColumns(withParts(doc, held));
    if (!lib) return;
    // Newer than any library the worker is still reading.
    UI.fetchRun = (UI.fetchRun || 0) + 1;
    if (UI.worker) { UI.worker.terminate(); UI.worker = null; }
    ingest(lib, false);
  },
  nowPlaying: function (title, artist, side) {
    S.nowTitle = String(title || '');
    S.nowArtist = String(artist || '');
    S.nowSide = side === 'L' || side === 'R' ? side : '';
    var tap = UI.tapped;
    if (tap && Date.now() - tap.at > TAP_HOLD_MS) tap = UI.tapped = null;
    if (tap && S.nowSide && S.nowSide !== tap.side) {
      // The screen saw the other deck play and moved the live deck back: the DJ should know.
      UI.tapped = null;
      showAnswer('busy', 'THE SCREEN SAYS DECK ' + S.nowSide + ' IS PLAYING · LIVE MOVED BACK TO ' + S.nowSide +
        ' FROM YOUR TAP ON ' + tap.side, 10000);
    }
    if (S.nowSide) S.live = S.nowSide;
    S.now = S.nowTitle ? findKey(S.nowTitle, S.nowArtist) : '';
    readHistory();
    drawView();
    askSimilar();
  },
  loaded: function (ok, message, side) {
    var title = UI.loading;
    UI.loading = '';
    UI.loadAt = 0;
    var text = String(message == null ? '' : message);
    // The deck it landed on, which may not be the one tapped: the loader takes a free deck.
    var deck = side === 'L' || side === 'R' ? 'DECK ' + side : '';
    if (ok && !text && title) text = String(title).toUpperCase() + (deck ? ' ON ' + deck : '');
    else if (ok && deck) text += ' · ON ' + deck;
    showAnswer(ok ? 'ok' : 'fail', (ok ? '✓ ' : '✗ ') + text);
  },
  decks: function (t1, a1, t2, a2) {
    S.decks.L = t1 ? { t: String(t1), a: String(a1 || ''), gk: '' } : null;
    S.decks.R = t2 ? { t: String(t2), a: String(a2 || ''), gk: '' } : null;
    deckKeys();
    if (S.view === 'dj') drawDj(); else drawDecks();
    if (S.view === 'tonight') drawTonight();
  },
  macInfo: function (line) {
    UI.info = String(line == null ? '' : line);
    $('info').textContent = UI.info;
    drawSerato();
  },
  // The on-air feed: {now: event or null, tonight: events oldest first}. Once it has told of a
  // song, tonight is what it says (heardTonight), and requests it played are done.
  onAir: function (msg) {
    if (!takeOnAir(msg)) return;
    UI.histStamp = Date.now();
    redraw();
    checkRequests();
  },
  onAirSettings: function (settings) {
    if (!settings || typeof settings !== 'object') return;
    UI.air = settings;
    fillAir();
  },
  onAirStatus: function (text) {
    var t = String(text == null ? '' : text);
    $('airStatus').textContent = t;
    $('airStatus').hidden = !t;
    $('airStatus').classList.toggle('bad', t.indexOf(':') >= 0);
  },
  onAirExported: function (path, error) {
    var b = $('exportState');
    b.hidden = false;
    b.textContent = path ? '✓ SET LIST WRITTEN TO ' + String(path) : '✗ ' + String(error || 'NOT WRITTEN');
  },
  sqlResult: function (id, rows) {
    var wait = UI.sqlWait && UI.sqlWait[id];
    if (!wait) return;
    delete UI.sqlWait[id];
    wait(Array.isArray(rows) ? rows : null);
  },
  // The answer to "endpoint": the page's network now reaches that endpoint (applied), or not.
  endpoint: function (url, applied) {
    if (url !== endpointHref(AI_URL)) return;
    if (!applied) {
      $('simState').textContent = 'VANTREL CANNOT OPEN THE WAY TO THIS ENDPOINT';
      return;
    }
    SIM.backoff = 0;
    askSimilar();
  }
};

/* ---------- controls ---------- */

function setView(v) {
  S.view = v;
  $('sortBar').hidden = v !== 'results';
  document.body.classList.toggle('searching', v === 'results');
  document.body.classList.toggle('tonight', v === 'tonight');
  $('tonightWrap').hidden = v !== 'tonight';
  $('tonightBtn').classList.toggle('on', v === 'tonight');
  $('tonightBtn').setAttribute('aria-pressed', v === 'tonight' ? 'true' : 'false');
  if (v === 'tonight') {
    UI.histAt = 0;   // a fresh look at the history
    readHistory();
  }
  fitView();
  redraw();
}

/* ---------- tempo window and key lock ---------- */

function drawToggles() {
  $('rangeBtn').textContent = '±' + fmtBpm(S.anyBpm ? WIDE_BPM : S.range) + ' BPM';
  var lock = !S.anyKey, k = $('keyBtn');
  k.classList.toggle('on', lock);
  k.setAttribute('aria-pressed', lock ? 'true' : 'false');
  k.title = lock ? 'ONLY SONGS IN KEY FIRST' : 'ANY KEY';
  var style = !S.anyGenre, st = $('styleBtn'), group = styleText(sg(nowEntry()));
  st.classList.toggle('on', style);
  st.setAttribute('aria-pressed', style ? 'true' : 'false');
  st.title = style ? 'ONLY SONGS OF THE PLAYING SONG\'S GENRE FAMILY, UNLESS THEY ARE LIKE IT' +
    (group ? ' · NOW ' + group : '') + ' · TAP FOR ANY STYLE (OPEN FORMAT)' : 'ANY STYLE (OPEN FORMAT) · TAP TO KEEP TO THE SAME STYLE';
}

function setRange(r) {
  S.range = r;
  S.anyBpm = false;
  saveSettings();
  drawToggles();
  redraw();
}

function nextRange() {
  for (var i = 0; i < RANGE_STEPS.length; i++) if (RANGE_STEPS[i] > S.range) return RANGE_STEPS[i];
  return RANGE_STEPS[0];
}

/* ---------- requests ---------- */

function loadRequests() {
  try {
    UI.requests = keptRequests(JSON.parse(localStorage.getItem('vt.requests') || '[]'), Date.now());
  } catch (err) {
    UI.requests = [];
  }
  saveRequests();
}

function saveRequests() {
  try {
    localStorage.setItem('vt.requests', JSON.stringify(UI.requests.map(function (r) {
      return { text: r.text, at: r.at, times: r.times, n: r.n, gk: r.gk, lib: r.lib, done: r.done, doneAt: r.doneAt, air: r.air };
    })));
  } catch (err) { /* kept for this page load only */ }
}

function addRequest(text) {
  if (!addRequestTo(UI.requests, text, Date.now())) return;
  requestsHeard(UI.requests, Date.now());
  saveRequests();
  drawRequests();
}

// The song a request names (requestMatch), worked out once per library and clean switch; null
// when it names none, undefined while there is no library to look in.
function requestSong(text) {
  if (!S.entries.length) return undefined;
  var stamp = S.mtime + '~' + S.entries.length + '~' + S.clean;
  if (UI.reqStamp !== stamp) {
    UI.reqStamp = stamp;
    UI.reqSongs = new Map();
  }
  var m = UI.reqSongs.get(text);
  if (m === undefined) {
    m = requestMatch(text);
    if (UI.reqSongs.size > 500) UI.reqSongs.clear();
    UI.reqSongs.set(text, m);
  }
  return m;
}

function songLine(m) {
  if (m === undefined) return '';
  return m ? '→ ' + m.c[0] + (m.c[1] ? ' · ' + m.c[1] : '') : 'NOT IN LIBRARY';
}

// Open requests first, oldest first; done ones after them, struck through, with when they went
// on air. Each says the song it would load (or that the library lacks it), how many asked for
// it and when it was first asked.
function drawRequests() {
  var box = $('reqList');
  box.textContent = '';
  var changed = false;
  var order = UI.requests.map(function (r, i) { return i; }).sort(function (a, b) {
    return (UI.requests[a].done - UI.requests[b].done) || (a - b);
  });
  order.forEach(function (i) {
    var r = UI.requests[i], m = requestSong(r.text);
    if (m !== undefined && (m ? m.e.gk : '') !== r.gk) {
      r.gk = m ? m.e.gk : '';
      r.lib = S.mtime;
      changed = true;
    }
    var line = box.appendChild(el('div', 'req' + (r.done ? ' done' : '') + (m === null ? ' miss' : '')));
    line.__i = i;
    var head = line.appendChild(el('div', 'rhead'));
    head.appendChild(el('span', 'rtext', r.text));
    if (r.n > 1) head.appendChild(el('span', 'rcount', '×' + r.n));
    head.appendChild(el('span', 'rtime', clock(r.at / 1000)));
    var song = r.done ? (r.air ? 'ON AIR ' + clock(r.doneAt / 1000) : 'DONE') + (m ? ' · ' + m.c[0] : '') : songLine(m);
    if (song) line.appendChild(el('div', 'rsong', song));
    var btns = line.appendChild(el('div', 'rbtns'));
    if (!r.done && m) {
      btns.appendChild(el('button', 'ld L', 'L')).title = 'LOAD ' + m.c[0] + ' ON DECK L';
      btns.appendChild(el('button', 'ld R', 'R')).title = 'LOAD ' + m.c[0] + ' ON DECK R';
    }
    if (!r.done) btns.appendChild(el('button', 'rfind', 'FIND')).title = 'SEARCH YOUR LIBRARY FOR IT';
    btns.appendChild(el('button', 'rdone', r.done ? 'UNDO' : 'DONE')).title = r.done ? 'BACK TO OPEN' : 'MARK IT DONE';
    var del = btns.appendChild(el('button', 'rdel', '✕'));
    del.title = 'DELETE THIS REQUEST';
    del.setAttribute('aria-label', 'Delete this request');
  });
  if (changed) saveRequests();
  var open = openRequests();
  $('reqBtn').textContent = 'REQUESTS' + (open ? ' · ' + open : '');
  $('reqClear').hidden = !UI.requests.some(function (r) { return r.done; });
}

function openRequests() {
  return UI.requests.filter(function (r) { return !r.done; }).length;
}

// Requests whose song went on air since they were asked are done.
function checkRequests() {
  if (!UI.requests || !requestsHeard(UI.requests, Date.now())) return;
  saveRequests();
  drawRequests();
}

// What a request being typed would find, as it is typed.
function previewRequest() {
  var t = $('reqIn').value.trim();
  var m = t ? requestSong(t) : undefined;
  var out = $('reqMatch');
  out.textContent = t ? songLine(m) || 'LIBRARY NOT READ YET' : '';
  out.classList.toggle('miss', m === null);
}

function requestAction(ev) {
  var b = ev.target.closest('button');
  var line = b && b.closest('.req');
  if (!line) return;
  var r = UI.requests[line.__i];
  if (!r) return;
  if (b.classList.contains('rdone')) {
    r.done = !r.done;
    r.air = false;
    r.doneAt = r.done ? Date.now() : 0;
    saveRequests();
    drawRequests();
  } else if (b.classList.contains('rdel')) {
    UI.requests.splice(line.__i, 1);
    saveRequests();
    drawRequests();
  } else if (b.classList.contains('rfind')) {
    $('q').value = r.text;
    S.query = r.text;
    setView('results');
  } else if (b.classList.contains('ld')) {
    var m = requestSong(r.text);
    if (!m) { showAnswer('fail', '✗ NOT IN YOUR LIBRARY: ' + r.text); return; }
    requestLoad(m, b.classList.contains('L') ? 'L' : 'R');
  }
}

function clearDoneRequests() {
  UI.requests = UI.requests.filter(function (r) { return !r.done; });
  saveRequests();
  drawRequests();
}

function showRequests(on) {
  document.body.classList.toggle('photos', !!on);
  $('reqBtn').classList.toggle('on', !!on);
  $('reqBtn').setAttribute('aria-pressed', on ? 'true' : 'false');
  fitView();
  setTimeout(function () { UI.list.paint(true); }, 50);
}

// The DJ's size (slim or big, kept for the next start).
function setSize(mode) {
  UI.size = mode === 'big' ? 'big' : 'slim';
  saveSettings();
  // Slim chosen while a view that needs the big panel is open: that view closes.
  if (UI.size === 'slim' && needsBig()) {
    UI.shape = '';
    closeBigViews();
  }
  shape(UI.size === 'big' || needsBig() ? 'big' : 'slim');
}

// Views slim has no room for: Tonight, requests and the sheets. While one is open a slim panel
// stands big, and goes back to slim when it closes.
function needsBig() {
  return S.view === 'tonight' || document.body.classList.contains('photos') || sheetOpen();
}

function closeBigViews() {
  if (S.view === 'tonight') setView('dj');
  if (document.body.classList.contains('photos')) showRequests(false);
  if (sheetOpen()) openSheet('');
}

function fitView() {
  if (!UI.list) return;
  shape(UI.size === 'big' || needsBig() ? 'big' : 'slim');
}

// The panel's shape now, told to the native side when it changes.
function shape(mode) {
  $('sizeBtn').textContent = mode === 'big' ? 'SLIM' : 'BIG';
  if (UI.shape === mode) return;
  UI.shape = mode;
  document.body.classList.toggle('big', mode === 'big');
  document.body.classList.toggle('slim', mode !== 'big');
  post({ type: 'size', mode: mode });
  UI.list.rowH = rowHeight();
  UI.list.set(UI.list.items, true);
  setTimeout(function () { UI.list.paint(true); }, 250);
}

// The list's row height as the style sheet has it for this size and text size.
function rowHeight() {
  return parseFloat(getComputedStyle(document.body).getPropertyValue('--row-h')) || (UI.shape === 'big' ? 60 : 50);
}

// Text size for the booth: S, M (as it always was) or L; kept with the other settings.
function setTextSize(t) {
  UI.text = t === 's' || t === 'l' ? t : 'm';
  document.body.classList.toggle('ts-s', UI.text === 's');
  document.body.classList.toggle('ts-l', UI.text === 'l');
  saveSettings();
  drawTextSize();
  if (UI.list) {
    UI.list.rowH = rowHeight();
    UI.list.set(UI.list.items, true);
  }
}

function drawTextSize() {
  Array.from($('setText').querySelectorAll('button')).forEach(function (b) {
    var on = b.getAttribute('data-ts') === UI.text;
    b.classList.toggle('on', on);
    b.setAttribute('aria-pressed', on ? 'true' : 'false');
  });
}

function setClean(on) {
  S.clean = !!on;
  var b = $('cleanBtn');
  b.classList.toggle('on', S.clean);
  b.setAttribute('aria-pressed', S.clean ? 'true' : 'false');
  b.title = S.clean ? 'NO DIRTY VERSION IS SHOWN OR LOADED' : 'EVERY VERSION';
  saveSettings();
  redraw();
}

function openSheet(id) {
  // The owner's sheet is not there for anyone else.
  ['settings', 'owner'].forEach(function (s) { var n = $(s); if (n) n.hidden = s !== id; });
  if (id === 'settings') { fillSettings(); fillAir(); }
  fitView();
}

function sheetOpen() {
  return ['settings', 'owner'].some(function (s) { var n = $(s); return n && !n.hidden; });
}

function fillSettings() {
  $('setUrl').value = AI_URL;
  $('setKey').value = '';
  $('keyState').textContent = maskedKey(AI_ANON);
  $('setRange').value = S.range;
  $('setAnyBpm').checked = S.anyBpm;
  $('setAnyKey').checked = S.anyKey;
  $('setAnyGenre').checked = S.anyGenre;
  $('setOld').value = S.oldDays;
  $('simState').textContent = aiCan() ? 'SIMILARITY ON' : AI_URL ? 'SIMILARITY OFF · SET ITS KEY' :
    'SIMILARITY (OPTIONAL): SET AN ENDPOINT AND A KEY TO RANK BY HOW SONGS SOUND';
  $('simState').parentNode.classList.toggle('quiet', !aiCan() && !AI_URL);
  drawTextSize();
}

function applySettings() {
  var url = $('setUrl').value.trim();
  if (url && !/^https?:\/\//i.test(url)) {
    $('simState').textContent = 'THE ENDPOINT MUST START WITH https:// OR http://';
    return;
  }
  var moved = url !== AI_URL;
  AI_URL = url;
  var key = $('setKey').value.trim();
  if (key) AI_ANON = key;
  var r = parseFloat($('setRange').value);
  if (r >= 1 && r <= 30) S.range = r;
  S.anyBpm = $('setAnyBpm').checked;
  S.anyKey = $('setAnyKey').checked;
  S.anyGenre = $('setAnyGenre').checked;
  var od = parseInt($('setOld').value, 10);
  if (od >= 1) S.oldDays = od;
  saveAi();
  saveSettings();
  fillSettings();
  drawToggles();
  redraw();
  // A new endpoint is asked once the native side has opened the way to it (Dravio.endpoint).
  if (moved) tellEndpoint();
  else askSimilar();
}

function showPhotos(files) {
  var box = $('photoList');
  (UI.photoUrls || []).forEach(function (u) { URL.revokeObjectURL(u); });
  UI.photoUrls = [];
  box.textContent = '';
  for (var i = 0; i < files.length; i++) {
    var u = URL.createObjectURL(files[i]);
    UI.photoUrls.push(u);
    var img = el('img', 'photo');
    img.src = u;
    img.alt = 'request list photo ' + (i + 1);
    img.addEventListener('click', function (ev) { ev.currentTarget.classList.toggle('zoom'); });
    box.appendChild(img);
  }
  if (files.length) showRequests(true);
}

function runOwnerSql() {
  var file = $('sqlFile').value.trim();
  var q = $('sqlQ').value.trim();
  var limit = parseInt($('sqlLimit').value, 10) || 200;
  var out = $('sqlOut');
  if (!/^\s*(select|pragma\s+table_info)\b/i.test(q)) {
    out.textContent = 'READ-ONLY: SELECT OR PRAGMA TABLE_INFO ONLY';
    return;
  }
  out.textContent = 'RUNNING…';
  sql(file, q, Math.min(Math.max(limit, 1), 5000), function (rows) {
    out.textContent = '';
    if (!rows) { out.textContent = 'NO RESULT (FILE, TABLE OR STATEMENT NOT USABLE)'; return; }
    if (!rows.length) { out.textContent = '0 ROWS'; return; }
    var cols = [];
    rows.forEach(function (r) { Object.keys(r).forEach(function (k) { if (cols.indexOf(k) < 0) cols.push(k); }); });
    var table = el('table'), hr = table.appendChild(el('tr'));
    cols.forEach(function (c) { hr.appendChild(el('th', '', c)); });
    rows.slice(0, 1000).forEach(function (r) {
      var tr = table.appendChild(el('tr'));
      cols.forEach(function (c) { tr.appendChild(el('td', '', r[c] === undefined ? '' : r[c])); });
    });
    out.appendChild(el('div', 'sqlCount', rows.length + ' ROWS'));
    out.appendChild(table);
  });
}

/* ---------- keyboard ---------- */

// Serato's browser keys: arrows move through the list, Shift+Left / Shift+Right load the row onto
// deck L / R and Return onto the free deck (freeSide), Tab goes between the search and the list,
// Esc leaves the search (or a sheet), "/" goes to the search.
function keyDown(ev) {
  var q = $('q'), list = $('list'), at = document.activeElement;
  var inSearch = at === q, inList = at === list;
  var plain = !ev.ctrlKey && !ev.altKey && !ev.metaKey;
  if (ev.key === 'Escape') {
    if (sheetOpen()) { openSheet(''); return; }
    if (closeVersions()) return;
    if (S.view === 'tonight') { setView('dj'); return; }
    q.value = '';
    S.query = '';
    UI.list.cursor = -1;
    setView('dj');
    if (inSearch || inList) q.blur();
    list.blur();
    return;
  }
  if (sheetOpen() || !plain) return;
  if (ev.key === 'Tab' && (inSearch || inList || at === document.body || !at)) {
    ev.preventDefault();
    if (inSearch && !S.entries.length) return;
    if (inSearch || (!inList && ev.shiftKey)) focusList(); else q.focus();
    return;
  }
  if (ev.key === '/' && !inSearch && !/INPUT|TEXTAREA/.test(at ? at.tagName : '')) {
    ev.preventDefault();
    q.focus();
    return;
  }
  if (inSearch && (ev.key === 'ArrowDown' || ev.key === 'Enter') && !ev.shiftKey) {
    ev.preventDefault();
    // The typed text is searched at once, not after the typing pause.
    if (q.value !== S.query) { S.query = q.value; setView(q.value.trim() ? 'results' : 'dj'); }
    focusList();
    return;
  }
  if (!inList) return;
  if (ev.key === 'ArrowDown' || ev.key === 'ArrowUp') {
    ev.preventDefault();
    UI.list.move(ev.key === 'ArrowDown' ? 1 : -1);
  } else if (ev.key === 'PageDown' || ev.key === 'PageUp') {
    ev.preventDefault();
    var page = Math.max(1, Math.floor(list.clientHeight / UI.list.rowH) - 1);
    UI.list.move(ev.key === 'PageDown' ? page : -page);
  } else if (ev.shiftKey && (ev.key === 'ArrowLeft' || ev.key === 'ArrowRight')) {
    ev.preventDefault();
    requestLoad(UI.list.current(), ev.key === 'ArrowLeft' ? 'L' : 'R');
  } else if (ev.key === 'Enter' && !ev.shiftKey) {
    ev.preventDefault();
    requestLoad(UI.list.current(), freeSide(S.decks, S.live));
  }
}

// The list takes the keyboard, on its first song when no row is chosen yet.
function focusList() {
  var list = $('list');
  if (S.view === 'tonight') setView('dj');
  list.focus({ preventScroll: true });
  if (!UI.list.current()) UI.list.move(0);
  else UI.list.paint(false);
}

function wire() {
  UI.list = new VList($('list'), rowHeight(), renderSongRow);
  $('list').addEventListener('focus', function () { UI.list.paint(false); });
  $('list').addEventListener('click', function (ev) {
    if (ev.target.closest('.chip.key')) { $('keyLegend').hidden = !$('keyLegend').hidden; return; }
    var vers = ev.target.closest('button.vers');
    if (vers) { openVersions(vers.closest('.row').__item); return; }
    var btn = ev.target.closest('button.ld');
    if (!btn) return;
    var row = btn.closest('.row');
    requestLoad(row && row.__item, btn.classList.contains('L') ? 'L' : 'R');
  });
  $('versList').addEventListener('click', function (ev) {
    var btn = ev.target.closest('button.ld');
    if (!btn) return;
    requestLoad(btn.closest('.vrow').__item, btn.classList.contains('L') ? 'L' : 'R');
    closeVersions();
  });
  $('versClose').addEventListener('click', closeVersions);
  $('keyLegend').addEventListener('click', function () { $('keyLegend').hidden = true; });
  $('setText').addEventListener('click', function (ev) {
    var b = ev.target.closest('button');
    if (b) setTextSize(b.getAttribute('data-ts'));
  });
  $('sortBar').addEventListener('click', function (ev) {
    var b = ev.target.closest('button');
    if (b) sortBy(b.getAttribute('data-sort') || '');
  });
  ['L', 'R'].forEach(function (side) {
    $('deck' + side).addEventListener('click', function () {
      S.live = side;
      UI.tapped = { side: side, at: Date.now() };
      post({ type: 'live', deck: side });
      drawDecks();
    });
  });
  var q = $('q'), timer = 0;
  q.addEventListener('input', function () {
    clearTimeout(timer);
    timer = setTimeout(function () {
      S.query = q.value;
      setView(q.value.trim() ? 'results' : 'dj');
    }, 90);
  });
  document.addEventListener('keydown', keyDown);
  $('qClear').addEventListener('click', function () { q.value = ''; S.query = ''; setView('dj'); });
  $('cleanBtn').addEventListener('click', function () { setClean(!S.clean); });
  $('sizeBtn').addEventListener('click', function () { setSize(UI.shape === 'big' ? 'slim' : 'big'); });
  $('setBtn').addEventListener('click', function () { openSheet($('settings').hidden ? 'settings' : ''); });
  $('photoIn').addEventListener('change', function (ev) { showPhotos(ev.target.files || []); });
  $('photoClose').addEventListener('click', function () { showRequests(false); });
  $('reqBtn').addEventListener('click', function () { showRequests(!document.body.classList.contains('photos')); });
  $('reqForm').addEventListener('submit', function (ev) {
    ev.preventDefault();
    addRequest($('reqIn').value);
    $('reqIn').value = '';
    previewRequest();
  });
  $('reqList').addEventListener('click', requestAction);
  $('reqClear').addEventListener('click', clearDoneRequests);
  var reqTimer = 0;
  $('reqIn').addEventListener('input', function () {
    clearTimeout(reqTimer);
    reqTimer = setTimeout(previewRequest, 120);
  });
  $('rangeBtn').addEventListener('click', function () { setRange(nextRange()); });
  $('keyBtn').addEventListener('click', function () {
    S.anyKey = !S.anyKey;
    saveSettings();
    drawToggles();
    redraw();
  });
  $('styleBtn').addEventListener('click', function () {
    S.anyGenre = !S.anyGenre;
    saveSettings();
    drawToggles();
    redraw();
  });
  $('widenBtn').addEventListener('click', function () { if (UI.widenTo) setRange(UI.widenTo); });
  $('emptyAct').addEventListener('click', function () { if (UI.emptyAct) UI.emptyAct(); });
  $('tonightBtn').addEventListener('click', function () { setView(S.view === 'tonight' ? 'dj' : 'tonight'); });
  $('tonightClose').addEventListener('click', function () { setView('dj'); });
  $('serato').addEventListener('click', function () { $('info').hidden = !$('info').hidden; });
  $('answer').addEventListener('click', function () { $('answer').hidden = true; });
  $('setSave').addEventListener('click', applySettings);
  $('setForget').addEventListener('click', function () { AI_ANON = ''; saveAi(); fillSettings(); redraw(); });
  $('setClose').addEventListener('click', function () { openSheet(''); });
  $('airSave').addEventListener('click', applyAir);
  $('exportBtn').addEventListener('click', exportSet);
  // Only the owner may open the feed to the network (checked natively too).
  if (window.VT_MAC_OWNER !== true) {
    Array.prototype.forEach.call(document.querySelectorAll('.ownerOnly'), function (n) { n.remove(); });
  }
  $('libReload').addEventListener('click', function () { post({ type: 'library' }); openSheet(''); });
  if (window.VT_MAC_OWNER === true) {
    $('ownerBtn').hidden = false;
    $('ownerBtn').addEventListener('click', function () { openSheet($('owner').hidden ? 'owner' : ''); });
    $('sqlRun').addEventListener('click', runOwnerSql);
    $('ownerClose').addEventListener('click', function () { openSheet(''); });
  } else {
    // Nobody else gets the console, not even by its markup.
    $('owner').remove();
    $('ownerBtn').remove();
  }
}

function start() {
  // "ready" goes at once and names no library: the native side's copy, read while the page
  // started and grouped there, is drawn well before the page could read and group its stored one
  // (100,000 tracks: 1.7 s from launch against 2.3 to 2.6 s), and it comes while the page lays
  // itself out. The stored library stands in when the native side has none (useStored).
  post({ type: 'ready', mtime: 0 });
  // The library's reader, started while the page sets itself up, so that it is ready when the
  // library's address comes (a page served from its own address space; a file URL has no
  // workers).
  if (location.protocol !== 'file:' && typeof Worker === 'function') {
    try { UI.spare = new Worker('library_worker.js'); } catch (err) { UI.spare = null; }
  }
  // What the page's storage lacked as it started: a carried value may still go there.
  var unset = unsetKeys(localStorage);
  loadSettings();
  tellEndpoint();
  document.body.classList.toggle('big', UI.size === 'big');
  document.body.classList.toggle('slim', UI.size !== 'big');
  document.body.classList.toggle('ts-s', UI.text === 's');
  document.body.classList.toggle('ts-l', UI.text === 'l');
  UI.shape = UI.size;
  loadRequests();
  wire();
  $('sizeBtn').textContent = UI.size === 'big' ? 'SLIM' : 'BIG';
  drawToggles();
  drawRequests();
  setClean(S.clean);
  drawDj();
  setInterval(askSimilar, 30000);
  if (UI.size === 'big') post({ type: 'size', mode: 'big' });
  if (hasStoredLibrary()) UI.storeWait = setTimeout(useStored, STORE_WAIT_MS);
  UI.defaults = {};
  unset.forEach(function (k) {
    try { UI.defaults[k] = localStorage.getItem(k); } catch (err) { /* no storage */ }
  });
}

// The stored library, drawn when the native side says it found none, or has sent none this long
// after "ready" (a file being rewritten, a slow disk), unless a library has begun to come.
var STORE_WAIT_MS = 3000;
function useStored() {
  clearTimeout(UI.storeWait);
  if (UI.storeAsked || UI.buildRun || UI.libParts || UI.worker) return;
  UI.storeAsked = true;
  loadStoredLibrary().then(function (lib) {
    if (lib && !UI.buildRun && !UI.libParts && !UI.worker) ingest(lib, true);
  }, function () { return null; });
}

start();
