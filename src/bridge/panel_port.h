#pragma once

#include <string>

namespace vantrel {

// Panel shaping as the bridge asks for it ("size" message). Main thread only.
class PanelPort {
 public:
  virtual ~PanelPort() = default;
  virtual void applySize(const std::string& mode) = 0;
};

}  // namespace vantrel
