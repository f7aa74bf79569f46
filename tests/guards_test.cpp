/*
 * Checks how the registry counts marks of running work and how its wait ends, either once no mark
 * is held or at a deadline. Most waits run on a fake clock handed to the registry, so they take no
 * real time and leave a list of the sleeps asked for. Marks are ended by hand, by move, by
 * assignment or by scope, and the tests then look at the count held. One test measures a real
 * wait, and the last goes through the process-wide registry.
 */
#include "guards.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace quarl::guards {
namespace {

using namespace std::chrono_literals;
using Duration = std::chrono::steady_clock::duration;

// A clock that moves only when the wait sleeps; it counts the sleeps and
// may run a step of the test at a given one.
struct FakeClock {
  std::chrono::steady_clock::time_point t{};
  std::vector<Duration> sleeps;
  std::function<void(std::size_t)> on_sleep;

  // Both callables capture this, so the fake must stay in place and outlive the registry's use of
  // them.
  Registry::Clock clock() {
    return {[this] { return t; },
            [this](Duration d) {
              sleeps.push_back(d);
              t += d;
              // Runs after the time has moved, with a count that starts at 1.
              if (on_sleep) on_sleep(sleeps.size());
            }};
  }
};

TEST(Guards, WaitAnswersYesAtOnceWhenNothingIsBusy) {
  FakeClock fake;
  Registry r(fake.clock());
  EXPECT_TRUE(r.wait_idle(2000ms));
  EXPECT_TRUE(fake.sleeps.empty());

  r.enter("capturing").end();  // an operation that has ended holds nothing up
  EXPECT_TRUE(r.wait_idle(2000ms));
  EXPECT_TRUE(fake.sleeps.empty());
  EXPECT_EQ(r.last_begun(), "capturing");
}

TEST(Guards, WaitWithAMarkThatStaysLooksEveryStepUntilTheDeadline) {
  FakeClock fake;
  Registry r(fake.clock());
  Mark m = r.enter("busy");
  EXPECT_FALSE(r.wait_idle(100ms, 20ms));
  // 100 ms in steps of 20 ms make five sleeps.
  EXPECT_EQ(fake.sleeps, std::vector<Duration>(5, 20ms));
  EXPECT_EQ(fake.t, std::chrono::steady_clock::time_point{} + 100ms);

  // The last sleep is cut to the deadline: the wait never overruns.
  fake.sleeps.clear();
  // The fake already stands at 100 ms, so this deadline falls at 150 ms.
  EXPECT_FALSE(r.wait_idle(50ms, 20ms));
  EXPECT_EQ(fake.sleeps, (std::vector<Duration>{20ms, 20ms, 10ms}));
}

TEST(Guards, WaitEndsWhenTheLastMarkEnds) {
  FakeClock fake;
  Registry r(fake.clock());
  std::optional<Mark> capture(r.enter("capturing"));
  std::optional<Mark> model(r.enter("busy"));
  EXPECT_EQ(r.held(), 2u);
  EXPECT_EQ(r.last_begun(), "busy");
  fake.on_sleep = [&](std::size_t n) {
    // One mark ends at 40 ms, but the other holds the wait until 80 ms.
    if (n == 2) capture.reset();
    if (n == 4) model.reset();
  };
  EXPECT_TRUE(r.wait_idle(2000ms, 20ms));
  EXPECT_EQ(fake.sleeps.size(), 4u);
  EXPECT_EQ(r.held(), 0u);
}

TEST(Guards, MarksEndOnceWhetherEndedMovedOrDestroyed) {
  Registry r;
  {
    Mark a = r.enter("a");
    Mark b = std::move(a);
    a.end();  // moved from: nothing
    EXPECT_EQ(r.held(), 1u);
    b.end();
    b.end();
    EXPECT_EQ(r.held(), 0u);
    Mark c = r.enter("c");
    // The new mark is entered before the old one ends.
    c = r.enter("d");  // the mark replaced ends
    EXPECT_EQ(r.held(), 1u);
  }
  EXPECT_EQ(r.held(), 0u);
}

TEST(Guards, TheExitWaitKeepsItsTwoSecondsWithAMarkThatStays) {
  EXPECT_EQ(kExitWait, 2000ms);
  EXPECT_EQ(kLookEvery, 20ms);
  Registry r;
  Mark m = r.enter("capturing");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(r.wait_idle(kExitWait));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, kExitWait);
  EXPECT_LT(took, kExitWait + 1000ms);
}

TEST(Guards, TheProcessRegistryIsOneAndMarksFromAnyThread) {
  EXPECT_EQ(&registry(), &registry());
  std::thread([] { enter("from a thread").end(); }).join();
  EXPECT_EQ(registry().last_begun(), "from a thread");
  EXPECT_TRUE(wait_idle(0ms));
}

}  // namespace
}  // namespace quarl::guards
