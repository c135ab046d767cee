#pragma once

#include <string>

namespace vantrel {

// Where an accepted "load" message goes (the deck loader). Called on the main thread; it
// answers the page itself with exactly one loaded(...) call.
class LoadPort {
 public:
  virtual ~LoadPort() = default;
  virtual void requestLoad(const std::string& title, const std::string& artist,
                           const std::string& side, bool clean) = 0;
};

}  // namespace vantrel
