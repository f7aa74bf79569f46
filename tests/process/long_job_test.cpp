#include "process/long_job.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "framework/testing/harness.h"
#include "process/exiting.h"
#include "process/long_jobs.h"

namespace quarl::process {
namespace {

using framework::testing::Harness;

// The list and the latch a run is known to, as setup registers them.
struct Ground {
  LongJobs jobs;
  ExitLatch latch;
};

TEST(LongJob, RefusesASecondRunUntilTheFirstHasEnded) {
  Ground g;
  LongJob job;
  {
    auto first = job.begin(g.jobs, g.latch, "a long job");
    ASSERT_TRUE(first);
    EXPECT_TRUE(job.under_way.load());
    EXPECT_EQ(guards::registry().last_begun(), "a long job");
    EXPECT_FALSE(job.begin(g.jobs, g.latch, "a second run"));
    // The refused run took no mark and left the first under way.
    EXPECT_EQ(guards::registry().last_begun(), "a long job");
    EXPECT_TRUE(job.under_way.load());
  }
  EXPECT_FALSE(job.under_way.load());
  EXPECT_TRUE(job.begin(g.jobs, g.latch, "a long job"));
}

TEST(LongJob, AThrowEndsTheRunWithItsMarkAndItsPlaceInTheExitsList) {
  Ground g;
  LongJob job;
  const std::size_t marks = guards::registry().held();
  try {
    auto run = job.begin(g.jobs, g.latch, "a long job");
    ASSERT_TRUE(run);
    EXPECT_EQ(guards::registry().held(), marks + 1);
    throw std::runtime_error("the job failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(job.under_way.load());
  EXPECT_EQ(guards::registry().held(), marks);
  g.jobs.cancel_all();
  EXPECT_FALSE(job.cancel.load());
}

TEST(LongJob, ARunClearsAnEarlierCancelUnlessTheExitHasBegun) {
  Ground g;
  LongJob job;
  job.raise_cancel();  // a cancel with nothing running
  {
    auto run = job.begin(g.jobs, g.latch, "a long job");
    ASSERT_TRUE(run);
    EXPECT_FALSE(job.cancel.load());
  }
  // The exit raised its latch, and its loop has already run: a run that
  // starts now must stop by itself.
  g.latch.raised.store(true);
  g.jobs.cancel_all();
  auto run = job.begin(g.jobs, g.latch, "a long job");
  ASSERT_TRUE(run);
  EXPECT_TRUE(job.cancel.load());
}

TEST(LongJobs, TheExitCancelsEveryRunUnderWayAndNoOther) {
  Ground g;
  LongJob exporting, backing_up, ended, never_begun;
  auto one = exporting.begin(g.jobs, g.latch, "exporting");
  auto two = backing_up.begin(g.jobs, g.latch, "backing up");
  ended.begin(g.jobs, g.latch, "ended").reset();
  ASSERT_TRUE(one && two);
  g.jobs.cancel_all();
  EXPECT_TRUE(exporting.cancel.load());
  EXPECT_TRUE(backing_up.cancel.load());
  EXPECT_FALSE(ended.cancel.load());
  EXPECT_FALSE(never_begun.cancel.load());
}

// The exit reaches the latch and the list the application holds, and
// registers neither when they are not there.
TEST(LongJobs, TheExitUsesTheApplicationsOwnAndMakesNone) {
  Harness bare;
  begin_exit(bare.app());
  cancel_long_jobs(bare.app());
  EXPECT_FALSE(exiting(bare.app()));
  EXPECT_EQ(bare.app().state<ExitLatch>(), nullptr);
  EXPECT_EQ(bare.app().state<LongJobs>(), nullptr);

  Harness h;
  auto latch = std::make_shared<ExitLatch>();
  auto jobs = std::make_shared<LongJobs>();
  ASSERT_TRUE(h.app().manage(latch) && h.app().manage(jobs));
  LongJob job;
  auto run = job.begin(*jobs, *latch, "a long job");
  ASSERT_TRUE(run);
  begin_exit(h.app());
  cancel_long_jobs(h.app());
  EXPECT_TRUE(exiting(*latch));
  EXPECT_TRUE(exiting(h.app()));
  EXPECT_TRUE(job.cancel.load());
}

}  // namespace
}  // namespace quarl::process
