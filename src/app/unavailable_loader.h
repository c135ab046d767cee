#pragma once

// The load hand-off while no deck loader is built into the program: every accepted request is
// answered at once, honestly, so the page shows why nothing happened and the guard re-opens.

#include <memory>

#include "bridge/bridge.h"
#include "platform/load_port.h"

namespace vantrel {

inline constexpr const char* kLoadingUnavailable = "LOADING ONTO DECKS IS NOT AVAILABLE YET";

class UnavailableLoader : public LoadPort {
 public:
  explicit UnavailableLoader(std::weak_ptr<Bridge> bridge) : bridge_(std::move(bridge)) {}
  void requestLoad(const std::string&, const std::string&, const std::string&, bool) override {
    if (auto bridge = bridge_.lock()) bridge->loaded(false, kLoadingUnavailable);
  }

 private:
  std::weak_ptr<Bridge> bridge_;
};

}  // namespace vantrel
