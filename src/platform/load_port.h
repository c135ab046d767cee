#pragma once

#include <string>

namespace vantrel {

// Where an accepted "load" message goes (the deck loader). Called on the main thread; it
// answers the page itself with exactly one loaded(...) call: Bridge::loaded(ok, message) on the
// main thread, which also re-opens the bridge's 20-second guard. The play state at the moment
// the request was accepted is Bridge::playAtLoadStart.
class LoadPort {
 public:
  virtual ~LoadPort() = default;
  virtual void requestLoad(const std::string& title, const std::string& artist,
                           const std::string& side, bool clean) = 0;
};

}  // namespace vantrel
