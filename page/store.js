/* Vantrel page: the library kept in the page's own storage, so the page has a library to show
 * when the native side has none (Serato's file gone, or being rewritten at start).
 *
 * A big library document runs to tens of megabytes, past what localStorage takes, so it goes to
 * IndexedDB in a compact column form (one array per Serato tag, no repeated keys). localStorage
 * is the fallback when IndexedDB is missing, and only for a library small enough for it. */

var LIB_LS_KEY = 'vt.lib';
var LIB_STORED_KEY = 'vt.libStored';   // the time of the library stored ("1" from older pages)
var LIB_TIMES = {};   // how long the last start-up read took, for the benchmarks

// The next task of the page's event loop, without the 4 ms a chain of timers is held back by.
var nextTask = (function () {
  if (typeof MessageChannel !== 'function') return function (fn) { setTimeout(fn, 0); };
  var queue = [], channel = new MessageChannel();
  channel.port1.onmessage = function () { var fn = queue.shift(); if (fn) fn(); };
  return function (fn) { queue.push(fn); channel.port2.postMessage(0); };
})();

// The library's columns (libraryColumns) as JSON text, made a few columns per task: in one
// piece it holds the page for a moment on a big library, just after the library is shown.
function packLibraryText(lib) {
  var parts = [], k = 0;
  return new Promise(function (resolve) {
    (function columns() {
      var t0 = performance.now();
      while (k < LIB_TAGS.length && performance.now() - t0 < 30) {
        var tag = LIB_TAGS[k++], col = lib.packed[tag];
        if (col) parts.push(JSON.stringify(tag) + ':' + JSON.stringify(col));
      }
      if (k < LIB_TAGS.length) { nextTask(columns); return; }
      resolve('{"v":2,"mtime":' + JSON.stringify(lib.mtime) + ',"sawPlays":' + !!lib.sawPlays +
        ',"n":' + lib.n + ',"cols":{' + parts.join(',') + '}}');
    })();
  });
}

// A stored library is the column form itself (version 1 never had distinct-value columns);
// null when it is not one.
function unpackLibrary(p) {
  return p && (p.v === 1 || p.v === 2) ? libraryColumns(p) : null;
}

// The library the page's worker stored: the native side's binary form (libraryFromBinary), spelt
// out whole; without the songs' grouping, which this page makes by its own rules.
function storedBinary(buf) {
  var out = libraryFromBinary(buf);
  if (!out) return null;
  out.form.groups = null;
  var arrival = new LibraryArrival(out.form);
  arrival.step(Infinity);
  return arrival.lib;
}

function openLibDb() {
  return new Promise(function (resolve, reject) {
    // Also opened from the page's worker, which has no `window`.
    if (typeof indexedDB === 'undefined' || !indexedDB) { reject(new Error('no indexedDB')); return; }
    var req;
    try {
      req = indexedDB.open('vantrel', 1);
    } catch (err) {
      reject(err);
      return;
    }
    req.onupgradeneeded = function () { req.result.createObjectStore('kv'); };
    req.onsuccess = function () { resolve(req.result); };
    req.onerror = function () { reject(req.error); };
  });
}

// The worker's store: the binary form in pieces (['libraryPart', k]), each put in a transaction of
// its own, as WebKit passes a worker's IndexedDB writes through the page's thread: one value of
// tens of megabytes held the page for up to a second. The head ({v: 3, mtime, parts: [each
// piece's bytes]}) is taken away first and put back last, so pieces half written are never read
// as a library.
var LIB_HEAD_KEY = 'libraryHead';
var LIB_PART_BYTES = 2 << 20;

function libPartKey(k) { return ['libraryPart', k]; }

function dropStoredParts(kv) {
  kv.delete(LIB_HEAD_KEY);
  kv.delete(IDBKeyRange.bound(libPartKey(0), libPartKey(Infinity)));
}

// Resolves once the store holds `buf` (an ArrayBuffer) whole; rejects when IndexedDB cannot.
function writeStoredBinary(buf, mtime, partBytes) {
  var size = partBytes || LIB_PART_BYTES, parts = [];
  for (var at = 0; at < buf.byteLength; at += size) parts.push(Math.min(size, buf.byteLength - at));
  return openLibDb().then(function (db) {
    var step = function (fill) {
      return new Promise(function (resolve, reject) {
        var tx = db.transaction('kv', 'readwrite');
        fill(tx.objectStore('kv'));
        tx.oncomplete = function () { resolve(); };
        tx.onerror = tx.onabort = function () { reject(tx.error || new Error('not stored')); };
      });
    };
    var k = 0;
    var next = function () {
      if (k === parts.length) {
        return step(function (kv) { kv.put({ v: 3, mtime: mtime, parts: parts }, LIB_HEAD_KEY); });
      }
      var from = k * size, piece = buf.slice(from, from + parts[k]), key = libPartKey(k++);
      return step(function (kv) { kv.put(piece, key); }).then(next);
    };
    // The older forms go with the head: the text the page stored, or the binary form in one.
    return step(function (kv) { dropStoredParts(kv); kv.delete('library'); }).then(next).then(function () {
      db.close();
    }, function (err) {
      db.close();
      throw err;
    });
  });
}

// The pieces named by `head` joined again, or null when the head is not one or a piece is
// missing or not of its length.
function joinStoredParts(head, pieces) {
  if (!head || head.v !== 3 || !Array.isArray(head.parts) || pieces.length !== head.parts.length) return null;
  var total = 0;
  for (var k = 0; k < pieces.length; k++) {
    if (!(pieces[k] instanceof ArrayBuffer) || pieces[k].byteLength !== head.parts[k]) return null;
    total += head.parts[k];
  }
  var out = new Uint8Array(total), at = 0;
  for (k = 0; k < pieces.length; k++) { out.set(new Uint8Array(pieces[k]), at); at += pieces[k].byteLength; }
  return out.buffer;
}

// What the store holds: the pieces joined (an ArrayBuffer), or without a head the older single
// value (the binary form, or the column form's text); null when nothing whole is there.
function readStored(db) {
  return new Promise(function (resolve) {
    var tx = db.transaction('kv', 'readonly'), kv = tx.objectStore('kv');
    var fail = function () { resolve(null); };
    var head = kv.get(LIB_HEAD_KEY);
    head.onerror = fail;
    head.onsuccess = function () {
      var h = head.result;
      if (h === undefined) {
        var old = kv.get('library');
        old.onsuccess = function () { resolve(old.result || null); };
        old.onerror = fail;
        return;
      }
      if (!h || !Array.isArray(h.parts)) { resolve(null); return; }
      // One piece a request: each comes to the page's thread as a task of its own.
      var pieces = [];
      var more = function () {
        if (pieces.length === h.parts.length) { resolve(joinStoredParts(h, pieces)); return; }
        var req = kv.get(libPartKey(pieces.length));
        req.onerror = fail;
        req.onsuccess = function () {
          if (req.result === undefined) { resolve(null); return; }
          pieces.push(req.result);
          more();
        };
      };
      more();
    };
  });
}

function saveLibrary(lib) {
  // One JSON text: WebKit stores and reads one long string far faster than 100,000-item arrays.
  var packed;
  return packLibraryText(lib).then(function (text) {
    packed = text;
    return openLibDb();
  }).then(function (db) {
    return new Promise(function (resolve, reject) {
      var tx = db.transaction('kv', 'readwrite'), kv = tx.objectStore('kv');
      // The pieces of a library the worker stored are older than this one now.
      dropStoredParts(kv);
      kv.put(packed, 'library');
      tx.oncomplete = function () { db.close(); resolve(true); };
      tx.onerror = tx.onabort = function () { db.close(); reject(tx.error); };
    });
  }).then(function () {
    try {
      localStorage.removeItem(LIB_LS_KEY);
      localStorage.setItem(LIB_STORED_KEY, String(lib.mtime || 1));
    } catch (err) { /* the next start looks in IndexedDB all the same */ }
    return true;
  }, function () {
    try {
      localStorage.setItem(LIB_LS_KEY, packed);
      localStorage.setItem(LIB_STORED_KEY, String(lib.mtime || 1));
      return true;
    } catch (err) {
      return false;   // too big for localStorage: the next start asks for the library again
    }
  });
}

function hasStoredLibrary() {
  try {
    return !!localStorage.getItem(LIB_STORED_KEY);
  } catch (err) {
    return true;   // no way to tell: look
  }
}

// The time of the library stored, 0 when none or not known.
function storedMtime() {
  try {
    return Number(localStorage.getItem(LIB_STORED_KEY)) || 0;
  } catch (err) {
    return 0;
  }
}

// The stored library, or null. Opening IndexedDB costs tens of milliseconds, so it is opened only
// once something was stored.
function loadStoredLibrary() {
  var t0 = performance.now();
  if (!hasStoredLibrary()) return Promise.resolve(null);
  return openLibDb().then(function (db) {
    return readStored(db).then(function (held) { db.close(); return held; });
  }).catch(function () { return null; }).then(function (text) {
    try {
      if (!text) text = localStorage.getItem(LIB_LS_KEY);
      var t1 = performance.now();
      var packed = text ? (typeof text === 'string' ? JSON.parse(text) : text) : null;
      var t2 = performance.now();
      var doc = packed instanceof ArrayBuffer ? storedBinary(packed) : unpackLibrary(packed);
      LIB_TIMES.read = t1 - t0;
      LIB_TIMES.parse = t2 - t1;
      LIB_TIMES.unpack = performance.now() - t2;
      return doc;
    } catch (err) {
      return null;
    }
  });
}
