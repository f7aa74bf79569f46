// The edge of the undo window: inclusive, never negative, and saturating at
// the ends of the time range.
#include "library/store/mutations.h"

#include <gtest/gtest.h>

#include <limits>

namespace quarl::library {
namespace {

TEST(UndoWindow, StartsWindowBeforeNowSaturating) {
  constexpr auto lo = std::numeric_limits<std::int64_t>::min();
  constexpr auto hi = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(mutations::window_start(1'000'000, 600'000), 400'000);
  EXPECT_EQ(mutations::window_start(1'000'000, 0), 1'000'000);
  EXPECT_EQ(mutations::window_start(1'000'000, -5), 1'000'000);  // below 1 counts as 0
  EXPECT_EQ(mutations::window_start(1'000'000, lo), 1'000'000);
  EXPECT_EQ(mutations::window_start(0, hi), -hi);
  EXPECT_EQ(mutations::window_start(-1, hi), lo);
  EXPECT_EQ(mutations::window_start(lo, 1), lo);
  EXPECT_EQ(mutations::window_start(hi, hi), 0);
}

}  // namespace
}  // namespace quarl::library
