#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/feed_server.h"

namespace vantrel {

// What one client may hold of the server. The defaults suit a stream PC with a few browser
// sources; tests shrink them to reach each bound quickly.
struct FeedLimits {
  // Open connections of any kind (HTTP and WebSocket); more are closed at once.
  int maxConnections = 64;
  // WebSocket clients among them; more are answered 503.
  int maxListeners = 32;
  // An HTTP connection that has not become a WebSocket is cut after this long, whatever it does
  // (slow headers, an unread answer).
  unsigned httpDeadlineMs = 15000;
  // Request line and headers together.
  size_t maxHeaderBytes = size_t{8} * 1024;
  // Every byte a client sends over a connection's whole life, headers and WebSocket frames
  // included. Browsers send a pong now and then; nothing else is expected.
  size_t maxInboundBytes = size_t{256} * 1024;
  // One incoming WebSocket frame.
  size_t maxFrameBytes = size_t{4} * 1024;
  // A file of the DJ's own overlay pages.
  size_t maxFileBytes = size_t{4} * 1024 * 1024;
  // WebSocket pings, so a peer that vanished is noticed.
  unsigned keepaliveSeconds = 30;
};

// The feed server on libsoup 3 and the GLib main loop of the calling thread.
std::unique_ptr<FeedServer> makeSoupFeedServer(const FeedLimits& limits = {});

// The built-in overlay page in `look` ("lower-third", "ticker" or "text"); empty for another
// look. The page script is inlined, so the page needs nothing but this server's /ws.
std::string overlayPage(const std::string& look);
// The script the built-in pages use, served as /overlay.js for the DJ's own pages.
std::string_view overlayScript();

}  // namespace vantrel
