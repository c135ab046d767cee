#include <gtest/gtest.h>

#include "fakes/fake_clock.h"
#include "platform/clock.h"

namespace vantrel {
namespace {

TEST(Clock, ScopedClockReplacesAndRestoresTheProcessClock) {
  Clock& before = clock();
  {
    testing::FakeClock fake(1000.0);
    ScopedClock scoped(fake);
    EXPECT_EQ(clock().now(), 1000.0);
    clock().sleep(2.5);
    EXPECT_EQ(clock().now(), 1002.5);
  }
  EXPECT_EQ(&clock(), &before);
  EXPECT_GT(clock().now(), 1.6e9);
}

TEST(Clock, MonotonicReadingIgnoresStepsOfTheWallTime) {
  testing::FakeClock fake(1000.0);
  const double start = fake.monotonic();
  fake.set(500.0);  // the system time was set back
  EXPECT_EQ(fake.monotonic(), start);
  fake.set(5000.0);
  EXPECT_EQ(fake.monotonic(), start);
  fake.sleep(1.5);
  EXPECT_EQ(fake.monotonic(), start + 1.5);
  EXPECT_EQ(fake.now(), 5001.5);

  const double a = systemClock().monotonic();
  const double b = systemClock().monotonic();
  EXPECT_LE(a, b);
}

}  // namespace
}  // namespace vantrel
