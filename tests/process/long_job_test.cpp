#include "process/long_job.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "framework/testing/harness.h"
#include "process/exiting.h"
#include "process/long_jobs.h"

namespace quarl::process {
namespace {

using framework::testing::Harness;

TEST(LongJob, RefusesASecondRunUntilTheFirstHasEnded) {
  Harness h;
  LongJob job;
  {
    auto first = job.begin(h.app(), "a long job");
    ASSERT_TRUE(first);
    EXPECT_TRUE(job.under_way.load());
    EXPECT_EQ(guards::registry().last_begun(), "a long job");
    EXPECT_FALSE(job.begin(h.app(), "a second run"));
    // The refused run took no mark and left the first under way.
    EXPECT_EQ(guards::registry().last_begun(), "a long job");
    EXPECT_TRUE(job.under_way.load());
  }
  EXPECT_FALSE(job.under_way.load());
  EXPECT_TRUE(job.begin(h.app(), "a long job"));
}

TEST(LongJob, AThrowEndsTheRunWithItsMarkAndItsPlaceInTheExitsList) {
  Harness h;
  LongJob job;
  const std::size_t marks = guards::registry().held();
  try {
    auto run = job.begin(h.app(), "a long job");
    ASSERT_TRUE(run);
    EXPECT_EQ(guards::registry().held(), marks + 1);
    throw std::runtime_error("the job failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(job.under_way.load());
  EXPECT_EQ(guards::registry().held(), marks);
  cancel_long_jobs(h.app());
  EXPECT_FALSE(job.cancel.load());
}

TEST(LongJob, ARunClearsAnEarlierCancelUnlessTheExitHasBegun) {
  Harness h;
  LongJob job;
  job.raise_cancel();  // a cancel with nothing running
  {
    auto run = job.begin(h.app(), "a long job");
    ASSERT_TRUE(run);
    EXPECT_FALSE(job.cancel.load());
  }
  // The exit raised its latch, and its loop has already run: a run that
  // starts now must stop by itself.
  begin_exit(h.app());
  cancel_long_jobs(h.app());
  auto run = job.begin(h.app(), "a long job");
  ASSERT_TRUE(run);
  EXPECT_TRUE(job.cancel.load());
}

TEST(LongJobs, TheExitCancelsEveryRunUnderWayAndNoOther) {
  Harness h;
  LongJob exporting, backing_up, ended, never_begun;
  auto one = exporting.begin(h.app(), "exporting");
  auto two = backing_up.begin(h.app(), "backing up");
  ended.begin(h.app(), "ended").reset();
  ASSERT_TRUE(one && two);
  cancel_long_jobs(h.app());
  EXPECT_TRUE(exporting.cancel.load());
  EXPECT_TRUE(backing_up.cancel.load());
  EXPECT_FALSE(ended.cancel.load());
  EXPECT_FALSE(never_begun.cancel.load());
}

}  // namespace
}  // namespace quarl::process
