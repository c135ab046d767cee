#pragma once

#include <string>

namespace vantrel {

// The web view as the core sees it. Called on the main thread only.
class PageView {
 public:
  virtual ~PageView() = default;
  // Evaluates a script text in the page; its result and errors are ignored.
  virtual void evaluate(const std::string& script) = 0;
};

}  // namespace vantrel
