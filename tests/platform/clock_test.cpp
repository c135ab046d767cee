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

}  // namespace
}  // namespace vantrel
