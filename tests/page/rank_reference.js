'use strict';
// The next-song ranking of the similarity patch as it was before it was made fast: the plain
// form, which the fast one must match item for item. Evaluated in a page after the patch, it
// defines refKeepList there (simOf, pool and the rest are the page's).
module.exports = `(function () {
    function weightOf(map, key) {
      if (!map) return undefined;
      return typeof map.get === 'function' ? map.get(key) : map[key];
    }

    function refKeepList(playing, count) {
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
      var simOk = window.SIM_OK;
      var own = new Set(playing.arts || []), all = new Set((playing.arts || []).concat(playing.s || []));
      // Light records while ranking; only the songs returned get the candidate's own fields.
      var kept = [];
      var t = null, ad = 0, mustLike = false;
      // Whether a song can be kept at all (t, ad and mustLike for it): asked by the pool before
      // it picks a version, so the many songs out of reach cost nothing more.
      var reach = function (e) {
        t = tempo(playing.b, e.b);
        if (!t) return false;
        ad = Math.abs(t.d);
        if (ad > likeWindow) return false;  // beyond even the window of a song like this one
        // Past the tempo window or in another genre only a song like this one stays: skip the
        // work of simOf where no evidence of likeness exists (it could not reach SIM_OK).
        mustLike = ad > bpmWindow || (strictGenre && sg(e) !== group);
        return !(mustLike && simOk > 0.23 && !mayLike(e, index, pairs, own, all));
      };
      var cands = pool(playing, reach);
      for (var i = 0; i < cands.length; i++) {
        var cand = cands[i];
        if (!reach(cand.e)) continue;
        var sim = simOf(playing, cand.e, index, pairs);
        var like = sim.s >= simOk;
        if (ad > (like ? likeWindow : bpmWindow)) continue;
        if (!like && strictGenre && sg(cand.e) !== group) continue;
        var km = keyMatch(playing.k, cand.e.k);
        var outBpm = ad > range;
        var stale = !cand.e.total && (ageDays(cand.e) || 0) >= S.oldDays;
        kept.push({
          cand: cand, t: t, km: km, outBpm: outBpm, like: like, offKey: km.s < IN_KEY, sim: sim.s,
          why: sim.s >= 0.45 || sim.why === 'SAME ERA' ? sim.why : '',
          score: 8 * sim.s + 2.5 * km.s + 0.6 * playScore(cand.e) - (stale ? 3 : 0) -
            0.35 * Math.min(ad, range) - (outBpm ? 4 + 0.4 * (ad - range) : 0) -
            (t.f !== 1 ? 0.8 : 0) - (cand.artistPenalty || 0) - (cand.e.drift ? 3 : 0)
        });
      }
      if (!index) return keyOrder(kept, count).slice(0, count).map(full);
      var tier = function (x) {
        return (x.like ? 0 : 2) + (x.outBpm || (x.offKey && !S.anyKey) ? 1 : 0);
      };
      kept.sort(function (p, q) { return (tier(p) - tier(q)) || (q.score - p.score); });
      return kept.slice(0, count).map(function (r) {
        var x = full(r);
        if (x.offKey && !S.anyKey) x.overflow = true;
        return x;
      });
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

    // A kept candidate with its own fields plus the ranking's.
    function full(r) {
      var x = Object.assign({}, r.cand);
      x.t = r.t;
      x.km = r.km;
      x.outBpm = r.outBpm;
      x.like = r.like;
      x.offKey = r.offKey;
      x.sim = r.sim;
      x.why = r.why;
      x.score = r.score;
      if (r.overflow) x.overflow = true;
      return x;
    }

    window.refKeepList = refKeepList;
})();
`;
