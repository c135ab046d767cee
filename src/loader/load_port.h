#pragma once

// Where an accepted "load" message goes. The bridge hands the loader the request and a
// completion; the loader answers through that completion only, so it knows nothing of the
// bridge.

#include <functional>
#include <optional>
#include <string>

#include "screen/play_state.h"

namespace vantrel {

// One "load" message the bridge's guard let through.
struct LoadRequest {
  std::string title;  // as the page sent it
  std::string artist;
  std::string side;  // the deck the page asked for, "L" or "R"
  bool clean = false;
  // The decks' play state when the request was accepted (the last polling pass's reading). It
  // only chooses a side when the screen cannot be read at the start of the run.
  std::optional<PlayState> playAtLoadStart;
};

// How a request ends: exactly one call, on the main thread. `side` is the deck the run used
// ("L" or "R"), empty when it ended before choosing one.
using LoadCompletion =
    std::function<void(bool ok, const std::string& message, const std::string& side)>;

class LoadPort {
 public:
  virtual ~LoadPort() = default;
  // Main thread. `done` is called exactly once: at once when the request is refused,
  // otherwise when its run ends.
  virtual void requestLoad(LoadRequest request, LoadCompletion done) = 0;
};

}  // namespace vantrel
