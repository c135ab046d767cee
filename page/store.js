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
    if (!window.indexedDB) { reject(new Error('no indexedDB')); return; }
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

function saveLibrary(lib) {
  // One JSON text: WebKit stores and reads one long string far faster than 100,000-item arrays.
  var packed;
  return packLibraryText(lib).then(function (text) {
    packed = text;
    return openLibDb();
  }).then(function (db) {
    return new Promise(function (resolve, reject) {
      var tx = db.transaction('kv', 'readwrite');
      tx.objectStore('kv').put(packed, 'library');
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
    return new Promise(function (resolve) {
      var tx = db.transaction('kv', 'readonly');
      var req = tx.objectStore('kv').get('library');
      req.onsuccess = function () { db.close(); resolve(req.result || null); };
      req.onerror = function () { db.close(); resolve(null); };
    });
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
