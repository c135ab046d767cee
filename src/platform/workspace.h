#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

struct RunningApp {
  int32_t pid = 0;
  std::optional<std::string> bundleId;  // absent when the application has none
  std::string name;                     // localised name
};

// Running applications and the frontmost one. Callable from any thread: the polling pass and the
// loader ask from background threads.
class Workspace {
 public:
  virtual ~Workspace() = default;
  // In the order the system lists them.
  virtual std::vector<RunningApp> runningApplications() = 0;
  virtual std::optional<RunningApp> frontmostApplication() = 0;
};

}  // namespace vantrel
