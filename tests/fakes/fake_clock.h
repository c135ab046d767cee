#pragma once

#include <mutex>

#include "platform/clock.h"

namespace vantrel::testing {

// A clock that moves only when told or slept. `advance` and `sleep` move both readings;
// `set` steps the wall time alone, as a change of the system time does.
class FakeClock final : public Clock {
 public:
  // Both readings start at `start`, so clocks made with distinct starts never share moments.
  explicit FakeClock(double start = 1'700'000'000.0) : now_(start), monotonic_(start) {}
  double now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  double monotonic() const override {
    std::lock_guard lock(mutex_);
    return monotonic_;
  }
  void sleep(double seconds) override { advance(seconds); }
  void advance(double seconds) {
    std::lock_guard lock(mutex_);
    if (seconds > 0) {
      now_ += seconds;
      monotonic_ += seconds;
    }
    slept_ += seconds > 0 ? seconds : 0;
  }
  void set(double t) {
    std::lock_guard lock(mutex_);
    now_ = t;
  }
  double slept() const {
    std::lock_guard lock(mutex_);
    return slept_;
  }

 private:
  mutable std::mutex mutex_;
  double now_;
  double monotonic_;
  double slept_ = 0;
};

}  // namespace vantrel::testing
