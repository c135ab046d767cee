/* Vantrel page: the library's reader, the page's own worker. The library the native side put
 * out for the page (its binary form, deflated: megabytes for a big library) is fetched, inflated
 * and put in the form the page takes without parsing (libraryFromBinary, as libraryHandOver gives
 * it) here, off the page's thread; then it is written to the page's store, also from here. The
 * page starts one worker per library and ends it when a newer library comes.
 *
 * Asked with {url, storedMtime} (the time of the library stored, from the page's localStorage,
 * which a worker cannot read); answers {lib: form}, then {stored: mtime} once the store holds the
 * library (same: it held it already), or {failed: why}. With the form go `times`: ms from the
 * ask to the library fetched, inflated and made into the form. */

importScripts('logic.js', 'store.js');

onmessage = function (ev) {
  var job = ev.data || {};
  // Where the time goes, in ms since the worker was asked: fetched, inflated, handed over.
  var t0 = performance.now(), times = [];
  var mark = function () { times.push(Math.round(performance.now() - t0)); };
  fetchBytes(String(job.url)).then(function (buf) {
    mark();
    return inflated(buf);
  }).then(function (buf) {
    mark();
    var out = libraryFromBinary(buf);
    if (!out) throw new Error('not a library');
    mark();
    postMessage({ lib: out.form, times: times }, out.transfer);
    return storeLibrary(buf, out.form.mtime, job.storedMtime);
  }).then(function (answer) {
    postMessage(answer);
  }, function (err) {
    postMessage({ failed: String(err && err.message || err) });
  });
};

// The library's bytes. XMLHttpRequest takes the native side's answer in less time than fetch()
// does in WebKitGTK.
function fetchBytes(url) {
  return new Promise(function (resolve, reject) {
    var x = new XMLHttpRequest();
    x.open('GET', url);
    x.responseType = 'arraybuffer';
    x.onload = function () {
      if (x.response instanceof ArrayBuffer && x.response.byteLength) resolve(x.response); else reject(new Error('empty library'));
    };
    x.onerror = x.onabort = function () { reject(new Error('library not fetched')); };
    x.send();
  });
}

// The library's bytes inflated: the native side deflates them (raw deflate), as fewer bytes reach
// the page far sooner. Bytes that are the binary form already are taken as they are.
function inflated(buf) {
  var head = new Uint8Array(buf, 0, Math.min(4, buf.byteLength));
  if (String.fromCharCode.apply(null, head) === 'VLB1') return Promise.resolve(buf);
  // Written whole and read back piece by piece: two to three times faster in WebKitGTK than
  // piping a Blob's stream through it into a Response.
  var ds = new DecompressionStream('deflate-raw'), writer = ds.writable.getWriter(), reader = ds.readable.getReader();
  writer.write(new Uint8Array(buf)).catch(function () { /* the reader fails too */ });
  writer.close().catch(function () { /* as above */ });
  var parts = [], total = 0;
  var more = function () {
    return reader.read().then(function (r) {
      if (!r.done) {
        parts.push(r.value);
        total += r.value.byteLength;
        return more();
      }
      var out = new Uint8Array(total), at = 0;
      for (var k = 0; k < parts.length; k++) { out.set(parts[k], at); at += parts[k].byteLength; }
      return out.buffer;
    });
  };
  return more();
}

// The store's form (store.js): the binary form as it came, in IndexedDB, in pieces. The same
// library (a time with a fraction, as stored) is not written again.
function storeLibrary(buf, mtime, storedMtime) {
  if (mtime % 1 && mtime === storedMtime) return Promise.resolve({ stored: mtime, same: true });
  return writeStoredBinary(buf, mtime).then(function () {
    return { stored: mtime };
  }, function () {
    // No IndexedDB: the page keeps a small library in localStorage instead, as the column form's
    // text (store.js), which only a small library is worth spelling out for.
    return { stored: null, text: buf.byteLength < (1 << 20) ? storeText(buf) : null, mtime: mtime };
  });
}

// The library as store.js's text: {v: 2, mtime, sawPlays, n, cols}, the columns as the page keeps
// them (libraryColumns' packed form). Null when it is over 2 MB.
function storeText(buf) {
  var out = libraryFromBinary(buf);
  if (!out) return null;
  var a = new LibraryArrival(out.form);
  a.step(Infinity);
  var cols = {};
  Object.keys(a.lib.packed).forEach(function (tag) {
    var p = a.lib.packed[tag];
    cols[tag] = Array.isArray(p) ? p : { d: p.d, i: Array.from(p.i) };
  });
  var text = JSON.stringify({ v: 2, mtime: a.lib.mtime, sawPlays: !!a.lib.sawPlays, n: a.lib.n, cols: cols });
  return text.length < (2 << 20) ? text : null;
}
