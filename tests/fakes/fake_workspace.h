#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "platform/workspace.h"

namespace vantrel::testing {

// Running applications held in memory; the test edits them between calls.
class FakeWorkspace final : public Workspace {
 public:
  std::vector<RunningApp> runningApplications() override {
    std::lock_guard lock(mutex_);
    ++listed_;
    return apps_;
  }
  std::optional<RunningApp> frontmostApplication() override {
    std::lock_guard lock(mutex_);
    return frontmost_;
  }
  void setApps(std::vector<RunningApp> apps) {
    std::lock_guard lock(mutex_);
    apps_ = std::move(apps);
  }
  void setFrontmost(std::optional<RunningApp> app) {
    std::lock_guard lock(mutex_);
    frontmost_ = std::move(app);
  }
  int listed() const {
    std::lock_guard lock(mutex_);
    return listed_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<RunningApp> apps_;
  std::optional<RunningApp> frontmost_;
  int listed_ = 0;
};

}  // namespace vantrel::testing
