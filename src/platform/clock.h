#pragma once

// Time for the core: wall-clock seconds since 1970, a monotonic reading, and a sleep. Every
// reader that measures an age or a cache lifetime asks the process clock, so tests can move it.
// Intervals (back-offs, cache lifetimes) are measured on `monotonic`, which a change of the
// system time does not move; `now` is for dates only (file ages, the load guard's moment).

#include <memory>

namespace vantrel {

// The earliest representable moment, used where a time was never set
// (0001-01-01T00:00:00Z in seconds since 1970).
inline constexpr double kDistantPast = -62135596800.0;

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds since 1970-01-01 UTC, with fractions.
  virtual double now() const = 0;
  // Seconds since an arbitrary fixed origin; never goes back, unmoved by steps of the wall time.
  virtual double monotonic() const = 0;
  // Blocks the calling thread (a fake clock just advances).
  virtual void sleep(double seconds) = 0;
};

// The real clock.
Clock& systemClock();

// The process clock: the system clock unless a test installed another.
Clock& clock();

// Installs `replacement` as the process clock while it lives; restores the previous one after.
class ScopedClock {
 public:
  explicit ScopedClock(Clock& replacement);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  Clock* previous_;
};

}  // namespace vantrel
