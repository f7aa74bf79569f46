/*
 * Checks the system clock against the standard library's clock and its own monotonic time, and
 * that a missing clock falls back to the one shared instance.
 */
#include "clock/clock.h"

#include <gtest/gtest.h>

namespace quarl::clock {
namespace {

using namespace std::chrono_literals;

TEST(SystemClock, NowIsTheSystemClockInWholeMilliseconds) {
  using namespace std::chrono;
  // All three readings are cut to whole milliseconds, so the bounds hold even within one
  // millisecond.
  const auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  const std::int64_t now = system().now_ms();
  const auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  EXPECT_GE(now, before);
  EXPECT_LE(now, after);
}

TEST(SystemClock, SleepsOnTheMonotonicTimelineAndAnEmptyClockMeansIt) {
  const auto start = system().monotonic();
  system().sleep(5ms);
  EXPECT_GE(system().monotonic() - start, 5ms);
  system().sleep(-1s);  // nothing, and no hang
  EXPECT_EQ(or_system(nullptr).get(), &system());
  EXPECT_EQ(system_shared().get(), &system());
}

}  // namespace
}  // namespace quarl::clock
