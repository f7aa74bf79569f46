/*
 * Checks how many threads the engine takes for a number of processors, and where that number comes
 * from.
 */
#include "llm/threads.h"

#include <gtest/gtest.h>
#include <sched.h>

namespace quarl::llm {
namespace {

TEST(ThreadCount, FourWhenUnknownElseClampedToTwoThroughSix) {
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {{0, 4}, {1, 2}, {2, 2}, {3, 3},
                                                           {4, 4}, {6, 6}, {7, 6}, {256, 6}};
  for (auto [cores, threads] : cases) EXPECT_EQ(engine::thread_count(cores), threads) << cores;
}

TEST(ThreadCount, TheProcessorsThisProcessMayRunOn) {
  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  EXPECT_EQ(available_parallelism(), static_cast<std::uint32_t>(CPU_COUNT(&set)));
  EXPECT_EQ(engine::thread_count(), engine::thread_count(available_parallelism()));
  // An empty function falls back to the real count, while one that answers 0 is taken at its word,
  // which thread_count turns into 4.
  EXPECT_EQ(parallelism_of({}), available_parallelism());
  EXPECT_EQ(parallelism_of([] { return 0u; }), 0u);
}

}  // namespace
}  // namespace quarl::llm
