/* Vantrel page: the library's reader, the page's own worker. The document the native side put
 * out for the page (tens of megabytes for a big library) is fetched, parsed and put in the form
 * the page takes without parsing (libraryHandOver) here, off the page's thread; then it is
 * written to the page's store, also from here. The page starts one worker per library and ends
 * it when a newer library comes.
 *
 * Asked with {url, storedMtime} (the time of the library stored, from the page's localStorage,
 * which a worker cannot read); answers {lib: form}, then {stored: mtime} once the store holds the
 * library (same: it held it already), or {failed: why}. With the form go `times`: ms from the
 * ask to the document fetched and parsed, and to the form made. */

importScripts('logic.js');

onmessage = function (ev) {
  var job = ev.data || {};
  // Where the time goes, in ms since the worker was asked: fetched and parsed, handed over.
  var t0 = performance.now(), times = [];
  var mark = function () { times.push(Math.round(performance.now() - t0)); };
  fetchJson(String(job.url)).then(function (doc) {
    mark();
    var out = libraryHandOver(doc);
    if (!out) throw new Error('not a library document');
    mark();
    postMessage({ lib: out.form, times: times }, out.transfer);
    return storeDocument(doc, job.storedMtime);
  }).then(function (answer) {
    postMessage(answer);
  }, function (err) {
    postMessage({ failed: String(err && err.message || err) });
  });
};

// The document, parsed as it is received. XMLHttpRequest takes the native side's document in far
// less time than fetch() does in WebKitGTK, and its JSON response needs no text made first.
function fetchJson(url) {
  return new Promise(function (resolve, reject) {
    var x = new XMLHttpRequest();
    x.open('GET', url);
    x.responseType = 'json';
    x.onload = function () {
      if (x.response && typeof x.response === 'object') resolve(x.response); else reject(new Error('empty library'));
    };
    x.onerror = x.onabort = function () { reject(new Error('library not fetched')); };
    x.send();
  });
}

// The store's form (store.js: version 2, the columns as the native side sends them, without the
// songs' grouping, which a later page may make by other rules), in IndexedDB. The same library
// (a time with a fraction, as stored) is not written again.
function storeDocument(doc, storedMtime) {
  if (doc.mtime % 1 && doc.mtime === storedMtime) return Promise.resolve({ stored: doc.mtime, same: true });
  var text = JSON.stringify({ v: 2, mtime: doc.mtime, sawPlays: !!doc.sawPlays, n: doc.n, cols: doc.cols });
  return new Promise(function (resolve, reject) {
    var req = indexedDB.open('vantrel', 1);
    req.onupgradeneeded = function () { req.result.createObjectStore('kv'); };
    req.onerror = function () { reject(req.error); };
    req.onsuccess = function () {
      var db = req.result, tx = db.transaction('kv', 'readwrite');
      tx.objectStore('kv').put(text, 'library');
      tx.oncomplete = function () { db.close(); resolve({ stored: doc.mtime }); };
      tx.onerror = tx.onabort = function () { db.close(); reject(tx.error); };
    };
  }).catch(function () {
    // No IndexedDB: the page keeps a small library in localStorage instead.
    return { stored: null, text: text.length < (2 << 20) ? text : null, mtime: doc.mtime };
  });
}
