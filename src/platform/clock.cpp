#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace vantrel {
namespace {

class SystemClock final : public Clock {
 public:
  double now() const override {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
  }
  double monotonic() const override {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
  }
  void sleep(double seconds) override {
    if (seconds > 0) {
      std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }
  }
};

std::atomic<Clock*>& current() {
  static std::atomic<Clock*> clock{&systemClock()};
  return clock;
}

}  // namespace

Clock& systemClock() {
  static SystemClock clock;
  return clock;
}

Clock& clock() { return *current().load(std::memory_order_acquire); }

ScopedClock::ScopedClock(Clock& replacement)
    : previous_(current().exchange(&replacement, std::memory_order_acq_rel)) {}

ScopedClock::~ScopedClock() { current().store(previous_, std::memory_order_release); }

}  // namespace vantrel
