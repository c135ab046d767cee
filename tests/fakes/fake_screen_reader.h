#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "screen/play_state.h"

namespace vantrel::testing {

// Answers readPlayState from a script of readings (the last one repeats), records the pids.
class FakeScreenReader final : public ScreenReaderPort {
 public:
  struct Reading {
    std::optional<PlayState> play;
    std::string status;     // why nothing was read
    std::string clockInfo;  // how the pair was decided
  };

  void script(std::vector<Reading> readings) {
    std::lock_guard lock(mutex_);
    readings_.assign(readings.begin(), readings.end());
  }

  ScreenReading readPlayState(int32_t pid) override {
    std::lock_guard lock(mutex_);
    pids_.push_back(pid);
    if (readings_.empty()) return {};
    Reading r = readings_.front();
    if (readings_.size() > 1) readings_.pop_front();
    return {r.play, r.status, r.clockInfo};
  }
  // The loader's checks see the reading the next pass would get.
  ScreenReading playStateNow(int32_t pid, double) override {
    std::lock_guard lock(mutex_);
    pids_.push_back(pid);
    if (readings_.empty()) return {};
    const Reading& r = readings_.front();
    return {r.play, r.status, r.clockInfo};
  }
  std::vector<int32_t> pids() const {
    std::lock_guard lock(mutex_);
    return pids_;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<Reading> readings_;
  std::vector<int32_t> pids_;
};

}  // namespace vantrel::testing
