// The on-air feed for overlay pages: connects to this server's WebSocket, hands every /now
// object to the page's subscribers, and reconnects (backing off to 5 s) when the server goes
// away, so an overlay left open in the stream software picks up again when the feed comes back.
// A page of your own uses it with <script src="/overlay.js"></script> and
// vantrelFeed.subscribe(function (now) { ... }); `now.onAir` is false when nothing is on air.
'use strict';
(function () {
  var subscribers = [];
  var last = null;
  var delay = 500;

  function deliver(now) {
    last = now;
    subscribers.forEach(function (fn) {
      try {
        fn(now);
      } catch {}
    });
  }

  function connect() {
    var socket;
    try {
      socket = new WebSocket((location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/ws');
    } catch {
      setTimeout(connect, delay);
      return;
    }
    socket.onopen = function () {
      delay = 500;
    };
    socket.onmessage = function (event) {
      var now;
      try {
        now = JSON.parse(event.data);
      } catch {
        return;
      }
      if (now && typeof now === 'object') deliver(now);
    };
    socket.onclose = function () {
      setTimeout(connect, delay);
      delay = Math.min(delay * 2, 5000);
    };
  }

  window.vantrelFeed = {
    subscribe: function (fn) {
      subscribers.push(fn);
      if (last) fn(last);
    },
  };
  connect();
})();
