/* Vantrel similarity patch.
 *
 * Evaluated in the page on every "ready". It teaches the page's next-song list which songs
 * sound like the one playing: a language model names the DJ's own similar songs, the artists
 * and released songs fans of the song also like, and the song's scene; the answer is kept per
 * song and weighs into the ranking. It works only through the page's globals and installs
 * once per page load, never into a page that brings its own similarity prompt. */
(function () {
  'use strict';

  // Tested here, in a scope that declares none of the names, so the page's own globals are seen.
  if (typeof keepList !== 'function' || typeof simOf !== 'function' || typeof S === 'undefined' ||
      typeof simPrompt === 'function' || window.__vtKeep30) {
    return;
  }
  window.__vtKeep30 = 1;
  window.SIM_OK = 0.45;
  install();

  function install() {
    var VERSION = 3;
    var ASK_TIMEOUT_MS = 35000;

    // Cuts by code points, so an emoji or a name outside the BMP is never split in half.
    function cut(text, n) {
      var s = String(text == null ? '' : text);
      if (s.length <= n) return s;
      return Array.from(s).slice(0, n).join('');
    }

    function docPath(gk) {
      return 'data/users/' + CAP.uid + '/sim_' + hashStr(gk);
    }

    // The pair history is a map of maps: Map objects or plain ones.
    function weightOf(map, key) {
      if (!map) return undefined;
      return typeof map.get === 'function' ? map.get(key) : map[key];
    }

    function shareArtist(p, q) {
      var qa = q.arts || [], qs = q.s || [], pa = p.arts || [], ps = p.s || [];
      for (var i = 0; i < pa.length; i++) {
        if (qa.indexOf(pa[i]) >= 0 || qs.indexOf(pa[i]) >= 0) return true;
      }
      for (var j = 0; j < ps.length; j++) {
        if (qa.indexOf(ps[j]) >= 0) return true;
      }
      return false;
    }

    function simPrompt(request) {
      var now = (request && request.now) || {};
      var lines = request && request.lines ? String(request.lines) : '';
      var mine = request && Array.isArray(request.mine) ? request.mine : [];
      var head = 'You are the music brain inside a DJ app. Song playing now: "' + (now.t || '') + '" by ' +
        (now.a || 'unknown') +
        (now.g ? ' · library tag ' + now.g : '') +
        (now.y ? ' · ' + now.y : '') +
        (now.b ? ' · ' + now.b + ' BPM' : '') + '.';
      return [
        head,
        'First work out how this song really sounds: the sub-genre, scene and era of the song as it was ' +
          'first released. A DJ edit, remix or redrum keeps the sound of the song it is made from unless ' +
          'its title says the style changed. Library tags are often wrong: ignore them. For example, fans ' +
          'of "Ride Like the Wind" by Christopher Cross (1979 yacht rock) want Michael McDonald, Kenny ' +
          'Loggins, Toto, Steely Dan, Boz Scaggs, Hall & Oates, The Doobie Brothers, Ambrosia, Pablo ' +
          'Cruise and Player, and do not want Bon Jovi, Def Leppard or AC/DC.',
        'Pick what a streaming service\'s song radio, its "Fans also like" list and a web search for ' +
          '"songs like ' + (now.t || '') + '" would give: very similar songs of the same sub-genre, era, ' +
          'mood and crowd. Never the same song again, in no other version, edit, remix, cover, mashup ' +
          'or live take.',
        'Task 1: "scene", one to three words for that sound (like "yacht rock", "90s r&b", ' +
          '"big room house", "classic country").',
        'Task 2: "mine", the numbers of the DJ\'s songs listed below that are truly very similar (same ' +
          'scene), best first, up to 40. Leave out songs of another scene even when they share the broad ' +
          'genre, tempo or key; fewer or none is fine. Each line is number|title|artist|year; titles may ' +
          'carry DJ edit tags such as "(Clean)", "[Intro]" or "(ReDrum)".',
        lines || '(none)',
        'Task 3: "artists", up to 50 artists that fans of the song also love, most similar first, same ' +
          'scene; prefer these artists of the DJ\'s library (lower case) when they truly fit: ' +
          mine.join('; '),
        'Task 4: "songs", up to 30 real released songs (title and main artist) that fans also play, ' +
          'most similar first, not the song playing.',
        'Answer with JSON only: {"scene":"<words>","mine":[<numbers>],"artists":["<name>"],' +
          '"songs":[{"t":"<title>","a":"<artist>"}]}'
      ].join('\n');
    }

    async function aiAskSim(request) {
      if (CAP.sample) {
        var p = simPrompt(request);
        var answer;
        if (typeof CAP.sample.json === 'function') {
          answer = await CAP.sample.json(p, { modelTier: 'default' });
        } else {
          var r = await CAP.sample(p, { modelTier: 'default' });
          answer = r ? r.text : null;
        }
        if (typeof answer === 'string') {
          var i = answer.indexOf('{'), j = answer.lastIndexOf('}');
          answer = i >= 0 && j > i ? JSON.parse(answer.slice(i, j + 1)) : null;
        }
        return answer;
      }
      if (window.claude) return null;
      var res = await fetch(AI_URL, {
        method: 'POST',
        headers: {
          'content-type': 'application/json',
          'authorization': 'Bearer ' + AI_ANON,
          'apikey': AI_ANON
        },
        body: JSON.stringify({ kind: 'sim', now: request.now, lines: request.lines, mine: request.mine })
      });
      return res.ok ? await res.json() : null;
    }

    async function askSim(gk) {
      var timer = null;
      try {
        var entry = S.byKey.get(gk);
        if (!entry) return null;
        var copy = pick(entry) || entry.copies[0];
        var win = S.range + 6;
        var group = sg(entry);

        var weighed = [];
        var cands = pool(entry);
        for (var ci = 0; ci < cands.length; ci++) {
          var cand = cands[ci];
          var tm = entry.b && cand.e.b ? tempo(entry.b, cand.e.b) : null;
          if (entry.b && (!tm || Math.abs(tm.d) > win)) continue;
          var inKey = !entry.k || !cand.e.k || keyMatch(entry.k, cand.e.k).s >= IN_KEY;
          var yearGap = entry.y && cand.e.y ? Math.abs(entry.y - cand.e.y) : 99;
          var w = 0.6 * playScore(cand) + (isNew(cand) ? 0.8 : 0) + (inKey ? 1.2 : 0) +
            (sg(cand.e) === group ? 1.5 : 0) + (yearGap <= 4 ? 1.2 : yearGap <= 9 ? 0.5 : 0) -
            (tm ? 0.08 * Math.abs(tm.d) : 0);
          weighed.push({ cand: cand, w: w });
        }
        weighed.sort(function (a, b) { return b.w - a.w; });
        var kept = weighed.slice(0, 240);

        var sums = new Map();
        for (var ei = 0; ei < S.entries.length; ei++) {
          var e = S.entries[ei];
          if (e.gk === entry.gk) continue;
          if (entry.b && e.b) {
            var t2 = tempo(entry.b, e.b);
            if (!t2 || Math.abs(t2.d) > 12) continue;
          }
          var add = Math.log2((e.total || 0) + 2) + (isNew(e) ? 3 : 0);
          var arts = (e.arts || []).slice(0, 2);
          for (var ai = 0; ai < arts.length; ai++) sums.set(arts[ai], (sums.get(arts[ai]) || 0) + add);
        }
        var mine = Array.from(sums).sort(function (a, b) { return b[1] - a[1]; })
          .slice(0, 150).map(function (x) { return x[0]; });

        var lines = kept.map(function (k, i) {
          return i + '|' + cut(k.cand.c[0], 60) + '|' + cut(k.cand.c[1], 40) + '|' + (k.cand.e.y || '');
        }).join('\n');
        var request = {
          now: {
            t: copy[0], a: copy[1] || '', g: entry.g || '', y: entry.y || null,
            b: entry.b ? fmtBpm(entry.b) : null
          },
          lines: lines,
          mine: mine
        };

        var answer = await Promise.race([
          aiAskSim(request),
          new Promise(function (resolve) { timer = setTimeout(function () { resolve(null); }, ASK_TIMEOUT_MS); })
        ]);
        if (!answer || typeof answer !== 'object' ||
            !(Array.isArray(answer.mine) || Array.isArray(answer.artists) || Array.isArray(answer.songs))) {
          SIM.backoff = Date.now() + 20000;
          return null;
        }

        var g = [], seen = new Set();
        var nums = Array.isArray(answer.mine) ? answer.mine : [];
        for (var ni = 0; ni < nums.length && g.length < 40; ni++) {
          var n = nums[ni];
          if (typeof n === 'string' && /^\d+$/.test(n.trim())) n = Number(n);
          if (typeof n !== 'number' || !Number.isInteger(n) || n < 0 || n >= kept.length) continue;
          var key = kept[n].cand.e.gk;
          if (seen.has(key)) continue;
          seen.add(key);
          g.push(key);
        }
        var a = [];
        var names = Array.isArray(answer.artists) ? answer.artists : [];
        for (var ai2 = 0; ai2 < names.length && a.length < 50; ai2++) {
          if (typeof names[ai2] !== 'string') continue;
          var name = cut(names[ai2].trim(), 60);
          if (name) a.push(name);
        }
        var s = [];
        var songs = Array.isArray(answer.songs) ? answer.songs : [];
        for (var si = 0; si < songs.length && s.length < 30; si++) {
          var song = songs[si];
          if (!song || typeof song !== 'object') continue;
          var title = typeof song.t === 'string' ? song.t : typeof song.title === 'string' ? song.title : '';
          var artist = typeof song.a === 'string' ? song.a : typeof song.artist === 'string' ? song.artist : '';
          title = cut(title.trim(), 80);
          if (!title) continue;
          s.push([title, cut(artist.trim(), 60)]);
        }
        // Marks (\p{M}) belong to the letters before them: Devanagari vowel signs, decomposed
        // accents.
        var sc = cut(String(answer.scene == null ? '' : answer.scene)
          .replace(/[^\p{L}\p{M}\p{Nd}_ &'\/+\-]/gu, '').trim(), 24).trim();
        return { gk: gk, g: g, a: a, s: s, sc: sc, at: Date.now(), v: VERSION };
      } catch (err) {
        var code = err && err.code;
        SIM.backoff = Date.now() + (code === 'rate_limited' ? 60000 : 20000);
        if (code === 'not_granted') S.simAi = false;
        return null;
      } finally {
        clearTimeout(timer);
      }
    }

    function simIndex(answer) {
      // Maps, not plain objects: every ranking looks up tens of thousands of keys in them.
      var gks = new Map(), artists = new Map(), titles = new Map();
      var g = Array.isArray(answer && answer.g) ? answer.g : [];
      for (var i = 0; i < g.length; i++) {
        if (!gks.has(g[i])) gks.set(g[i], Math.max(0.7, 1.15 - 0.012 * i));
      }
      var a = Array.isArray(answer && answer.a) ? answer.a : [];
      for (var j = 0; j < a.length; j++) {
        var k = allArtists(a[j])[0];
        if (k && !artists.has(k)) artists.set(k, { w: Math.max(0.3, 0.95 - 0.02 * j), n: a[j] });
      }
      var s = Array.isArray(answer && answer.s) ? answer.s : [];
      for (var m = 0; m < s.length; m++) {
        var song = s[m];
        var t = Array.isArray(song) ? song[0] : song && song.t;
        var ar = Array.isArray(song) ? song[1] : song && song.a;
        var key = coreTitle(t || '');
        if (!key) continue;
        var list = titles.get(key);
        if (!list) titles.set(key, (list = []));
        list.push({ w: Math.max(0.7, 1 - 0.01 * m), arts: allArtists(ar || '') });
      }
      return { gks: gks, artists: artists, titles: titles, sc: String((answer && answer.sc) || '').toUpperCase() };
    }

    // The similarity of cand to the song playing, without the objects simOf makes: rateWhy holds
    // its label. A ranking asks it for tens of thousands of songs. gLow: playing.g in lower case.
    var rateWhy = '';
    var lowerCache = new Map();
    function lower(g) {
      var hit = lowerCache.get(g);
      if (hit === undefined) {
        if (lowerCache.size > 4096) lowerCache.clear();
        lowerCache.set(g, (hit = String(g).toLowerCase()));
      }
      return hit;
    }

    function simRate(playing, cand, index, pairs, gLow) {
      var s = 0, why = '';
      var m = pairs ? weightOf(pairs, cand.gk) : 0;
      if (m) {
        var v = Math.min(1.05, 0.6 + 0.15 * m);
        if (v > s) { s = v; why = m >= 1.5 ? 'PLAYED AFTER IT ' + Math.round(m) + '×' : 'YOU PLAYED IT NEXT'; }
      }
      if (index) {
        var gw = index.gks.get(cand.gk);
        if (gw && gw > s) { s = gw; why = index.sc || 'SOUNDS LIKE IT'; }
        var list = cand.core ? index.titles.get(cand.core) : null;
        if (list) {
          var ca = cand.arts || [], cs = cand.s || [];
          for (var i = 0; i < list.length; i++) {
            var arts = list[i].arts, hit = !arts.length;
            for (var j = 0; !hit && j < arts.length; j++) hit = ca.indexOf(arts[j]) >= 0 || cs.indexOf(arts[j]) >= 0;
            if (hit && list[i].w > s) { s = list[i].w; why = 'FANS ALSO PLAY IT'; }
          }
        }
        var best = 0, own = cand.arts || [];
        for (var k = 0; k < own.length; k++) {
          var hitA = index.artists.get(own[k]);
          if (hitA && hitA.w > best) best = hitA.w;
        }
        if (best && best > s) { s = best; why = index.sc ? index.sc + ' · FANS LIKE' : 'FANS ALSO LIKE'; }
      }
      if (s === 0 && shareArtist(playing, cand)) { s = 0.45; why = 'SAME ARTIST'; }
      if (playing.y && cand.y) {
        var gap = Math.abs(playing.y - cand.y);
        if (gap <= 2) s += 0.15;
        else if (gap <= 5) s += 0.08;
        else if (gap >= 15) s -= 0.1;
        if (gap <= 2 && !why) why = 'SAME ERA';
      }
      if (gLow !== undefined ? gLow && cand.g && gLow === lower(cand.g) :
        playing.g && cand.g && String(playing.g).toLowerCase() === String(cand.g).toLowerCase()) s += 0.08;
      rateWhy = why;
      return Math.max(-0.1, Math.min(1.2, s));
    }

    function simOf(playing, cand, index, pairs) {
      var s = simRate(playing, cand, index, pairs);
      return { s: s, why: rateWhy };
    }

    function wantSim(gk) {
      if (!gk || !S.byKey.has(gk) || SIM.cache[gk] || SIM.busy.has(gk)) return;
      SIM.busy.add(gk);
      if (gk === S.now) {
        try { drawDj(); } catch (err) { /* the view catches up on its next draw */ }
      }
      (async function () {
        var answer = null, fresh = false;
        await null;  // the work goes on after wantSim returned, as every caller expects
        try {
          answer = simLocal(gk) || null;
        } catch (err) {
          answer = null;
        }
        if ((!answer || !(answer.v >= VERSION)) && CAP.db && CAP.uid) {
          try {
            var doc = await CAP.db.get(docPath(gk));
            if (doc && doc.gk === gk && (!answer || doc.v >= VERSION)) answer = doc;
          } catch (err) { /* the store is optional */ }
        }
        if (!(answer && answer.v >= VERSION) && S.simAi && aiCan() && Date.now() > SIM.backoff) {
          var got = await askSim(gk);
          if (got) { answer = got; fresh = true; }
        }
        SIM.busy.delete(gk);
        if (!answer) {
          if (gk === S.now) {
            try { drawDj(); } catch (err) { /* as above */ }
          }
          return;
        }
        SIM.cache[gk] = simIndex(answer);
        try { simSaveLocal(gk, answer); } catch (err) { /* quota */ }
        if (fresh && CAP.db && CAP.uid) {
          try {
            Promise.resolve(CAP.db.set(docPath(gk), answer)).catch(function () {});
          } catch (err) { /* the store is optional */ }
        }
        simArrived(gk);
      })();
    }

    function keepList(playing, count) {
      if (count === undefined) count = 30;
      if (!playing) return [];
      var range = S.range;
      var index = simFor(playing);
      var pairs = weightOf(S.pairs, playing.gk) || null;
      var group = sg(playing);
      // The DJ may turn the style lock off (open format): then no genre family holds a song back.
      var strictGenre = S.anyGenre !== true && group !== 'NO GENRE' && group !== 'X';
      var bpmWindow = S.anyBpm ? WIDE_BPM : range;
      var likeWindow = Math.max(bpmWindow, range + 5);
      var simOk = window.SIM_OK, anyKey = S.anyKey, oldDays = S.oldDays, pk = playing.k;
      var a = playing.b, gLow = playing.g ? lower(playing.g) : '';
      var nowDays = Date.now() / 1000;
      var own = new Set(playing.arts || []), all = new Set((playing.arts || []).concat(playing.s || []));
      // Where each song the pool asks about sits against the song playing, worked out once: the
      // pool asks reach before it picks a version and may still drop the song after (no copy the
      // clean switch allows), so the songs it returns are a subsequence of these, in order.
      var seen = [], seenD = [], seenF = [], seenLike = [];
      var reach = function (e) {
        var b = e.b;
        if (!(b > 0)) return false;
        // tempo(a, b) without its object.
        var d = 0, f = 1;
        if (a > 0) {
          d = b - a;
          var d2 = b * 2 - a, dh = b / 2 - a;
          if (Math.abs(d2) < Math.abs(d)) { d = d2; f = 2; }
          if (Math.abs(dh) < Math.abs(d)) { d = dh; f = 0.5; }
          d = Math.round(d * 10) / 10;
        }
        var ad = Math.abs(d);
        if (ad > likeWindow) return false;  // beyond even the window of a song like this one
        // Past the tempo window or in another genre only a song like this one stays: skip the
        // work of simOf where no evidence of likeness exists (it could not reach SIM_OK).
        var mustLike = ad > bpmWindow || (strictGenre && sg(e) !== group);
        if (mustLike && simOk > 0.23 && !mayLike(e, index, pairs, own, all)) return false;
        seen.push(e); seenD.push(d); seenF.push(f); seenLike.push(mustLike);
        return true;
      };
      var cands = pool(playing, reach);
      // The songs kept: the candidate, its order class and its score; the rest of what a ranked
      // song shows is worked out for the few returned.
      var keptCand = [], keptClass = [], keptScore = [];
      for (var i = 0, at = 0; i < cands.length; i++) {
        var cand = cands[i], ce = cand.e;
        var k = at;
        while (k < seen.length && seen[k] !== ce) k++;
        // A pool that did not ask (or asked about other songs) leaves the song to be asked here.
        if (k === seen.length && !reach(ce)) continue;
        var d = seenD[k], f = seenF[k], mustLike = seenLike[k];
        var ad = Math.abs(d);
        at = k + 1;
        var sim = simRate(playing, ce, index, pairs, gLow);
        var like = sim >= simOk;
        if (ad > (like ? likeWindow : bpmWindow)) continue;
        if (!like && mustLike) continue;
        var km = keyMatch(pk, ce.k);
        var outBpm = ad > range;
        var offKey = km.s < IN_KEY;
        var stale = !ce.total && (ce.added > 0 ? Math.max(0, (nowDays - ce.added) / 86400) : 0) >= oldDays;
        keptCand.push(cand);
        // With an answer: the similar songs first, then by tempo and key; without one, songs
        // off key (unless any key goes) trail, then by tempo.
        keptClass.push(index ? (like ? 0 : 2) + (outBpm || (offKey && !anyKey) ? 1 : 0) :
          (offKey && !anyKey ? 2 : 0) + (outBpm ? 1 : 0));
        keptScore.push(8 * sim + 2.5 * km.s + 0.6 * Math.min(3, Math.log2(1 + (ce.total || 0))) - (stale ? 3 : 0) -
          0.35 * Math.min(ad, range) - (outBpm ? 4 + 0.4 * (ad - range) : 0) -
          (f !== 1 ? 0.8 : 0) - (cand.artistPenalty || 0) - (ce.drift ? 3 : 0));
      }
      var top = firstKept(keptClass, keptScore, count);
      var out = [];
      for (var j = 0; j < top.length; j++) {
        var r = top[j], c = keptCand[r], e = c.e;
        var t = tempo(a, e.b), km2 = keyMatch(pk, e.k);
        var s = simRate(playing, e, index, pairs, gLow), why = rateWhy;
        var x = Object.assign({}, c);
        x.t = t;
        x.km = km2;
        x.outBpm = Math.abs(t.d) > range;
        x.like = s >= simOk;
        x.offKey = km2.s < IN_KEY;
        x.sim = s;
        x.why = s >= 0.45 || why === 'SAME ERA' ? why : '';
        x.score = keptScore[r];
        if (x.offKey && !anyKey) x.overflow = true;
        out.push(x);
      }
      return out;
    }

    // The places of the first n kept songs in order of class, then score (highest first), then
    // place, as a stable sort of them all would give: a big library keeps tens of thousands of
    // songs for a list of thirty, so only a short sorted list of the best so far is kept.
    function firstKept(cls, score, n) {
      var m = cls.length, out = [];
      if (n > m) n = m;
      if (n <= 0) return out;
      var before = function (p, q) {
        return cls[p] !== cls[q] ? cls[p] < cls[q] : score[p] !== score[q] ? score[p] > score[q] : p < q;
      };
      if (n * 8 >= m) {
        for (var k = 0; k < m; k++) out.push(k);
        out.sort(function (p, q) { return before(p, q) ? -1 : 1; });
        out.length = n;
        return out;
      }
      for (var i = 0; i < m; i++) {
        if (out.length === n && !before(i, out[n - 1])) continue;
        var pos = out.length;
        while (pos > 0 && before(i, out[pos - 1])) pos--;
        out.splice(pos, 0, i);
        if (out.length > n) out.pop();
      }
      return out;
    }

    // Whether simOf could rate cand above its era and genre bonus (0.23 at most): only a pair,
    // the similarity index, or a shared artist lift it further. own: the playing song's artists,
    // all: those with the artists its title names (the sets shareArtist compares against).
    function mayLike(cand, index, pairs, own, all) {
      if (pairs && weightOf(pairs, cand.gk)) return true;
      if (index && (index.gks.has(cand.gk) || (cand.core && index.titles.has(cand.core)))) return true;
      var arts = cand.arts || [], named = cand.s || [];
      for (var i = 0; i < arts.length; i++) {
        if (all.has(arts[i]) || (index && index.artists.has(arts[i]))) return true;
      }
      for (var j = 0; j < named.length; j++) if (own.has(named[j])) return true;
      return false;
    }

    window.simPrompt = simPrompt;
    window.aiAskSim = aiAskSim;
    window.askSim = askSim;
    window.simIndex = simIndex;
    window.simOf = simOf;
    window.wantSim = wantSim;
    window.keepList = keepList;

    try {
      if (SIM.cache instanceof Map) SIM.cache.clear();
      else for (var gk in SIM.cache) delete SIM.cache[gk];
      SIM.busy.clear();
      if (S.now) wantSim(S.now);
      djCache.sig = '';
      if (S.view === 'dj') drawDj(); else drawResults();
    } catch (err) { /* a view that cannot draw yet draws on its next call */ }
  }
})();
