#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vantrel {

// 17380 sits in an unassigned block of the IANA registry (17236-17499), below Linux's ephemeral
// range (32768-60999), so no outgoing connection holds it by chance, and clear of the ports stream
// tools already use (OBS's WebSocket 4455 and 4444, 8080, 8765 and the like).
inline constexpr uint16_t kFeedDefaultPort = 17380;

// How the on-air feed serves: off by default, on the loopback interface unless the DJ opens it
// to the local network.
struct FeedConfig {
  bool enabled = false;
  // 0 takes any free port (tests); port() then says which.
  uint16_t port = kFeedDefaultPort;
  bool localNetwork = false;
  // The DJ's own overlay pages, served below /overlay/ (the program passes
  // $XDG_CONFIG_HOME/vantrel/overlays); empty for none.
  std::string overlayFolder;
};

// The feed's local web server for stream software: GET /now, /set, /overlay and a WebSocket
// (/ws) that pushes the /now JSON. Read-only. Main thread only.
class FeedServer {
 public:
  virtual ~FeedServer() = default;
  // Starts, restarts or stops serving as `config` says. "" when that holds; otherwise the reason
  // in the panel's words ("PORT 17380 IS IN USE") and nothing is served.
  virtual std::string apply(const FeedConfig& config) = 0;
  // What is on air now (the /now JSON) and tonight's set (the /set JSON). Sends `nowJson` to every
  // WebSocket client when it differs from the last one published.
  virtual void publish(std::string nowJson, std::string setJson) = 0;
  // The port served on, 0 when not serving.
  virtual uint16_t port() const = 0;
  // Open WebSocket clients (the overlays showing the feed).
  virtual int listeners() const = 0;
  // Called with the new count each time a WebSocket client comes or goes.
  virtual void onListeners(std::function<void(int)> changed) = 0;
};

}  // namespace vantrel
