// The built-in looks: shows the track on air in the card, fading the old one out before the new
// one comes in, and nothing at all when nothing is on air. `?show=album,key,bpm` picks the details
// (the lower third shows the album unless told otherwise). Text goes in with textContent only: the
// titles are the library's, and may hold anything.
'use strict';
(function () {
  var look = document.body.getAttribute('data-look');
  var params = new URLSearchParams(location.search);
  var asked = params.get('show');
  var show = (asked !== null ? asked : look === 'lower-third' ? 'album' : '').split(',');
  var card = document.getElementById('card');
  var fields = {
    title: document.getElementById('title'),
    artist: document.getElementById('artist'),
    detail: document.getElementById('detail'),
  };
  var shown = '';
  var pending = 0;

  function text(value) {
    return typeof value === 'string' ? value : '';
  }

  function detailOf(now) {
    var parts = [];
    if (show.indexOf('album') >= 0 && text(now.album)) parts.push(text(now.album));
    if (show.indexOf('key') >= 0 && text(now.key)) parts.push(text(now.key));
    if (show.indexOf('bpm') >= 0 && typeof now.bpm === 'number' && now.bpm > 0) {
      parts.push(Math.round(now.bpm) + ' BPM');
    }
    return parts.join(' \u00b7 ');
  }

  function fill(now) {
    fields.title.textContent = text(now.title);
    fields.artist.textContent = text(now.artist);
    fields.detail.textContent = detailOf(now);
    card.classList.toggle('has-detail', fields.detail.textContent !== '');
    card.classList.toggle('has-artist', fields.artist.textContent !== '');
  }

  window.vantrelFeed.subscribe(function (now) {
    var onAir = now.onAir === true && (text(now.title) !== '' || text(now.artist) !== '');
    var key = onAir ? JSON.stringify([now.title, now.artist, detailOf(now)]) : '';
    if (key === shown) return;
    shown = key;
    var token = ++pending;
    var wasShown = card.classList.contains('shown');
    card.classList.remove('shown');
    if (!onAir) return;
    // The old card leaves first (its transition is 350 ms), then the new one comes in.
    setTimeout(
      function () {
        if (token !== pending) return;
        fill(now);
        card.classList.add('shown');
        document.body.setAttribute('data-shown', key);
      },
      wasShown ? 350 : 0
    );
  });
})();
