#include "process/guards.h"

#include <gtest/gtest.h>

#include "framework/testing/waits.h"
#include "support/fake_clock.h"

#include <thread>
#include <vector>

namespace quarl::guards {
namespace {

using namespace std::chrono_literals;
using Duration = std::chrono::steady_clock::duration;
using testing::FakeClock;

TEST(Guards, WaitAnswersYesAtOnceWhenNothingIsBusy) {
  FakeClock fake;
  Registry r;
  EXPECT_TRUE(r.wait_idle(fake, 2000ms));
  EXPECT_TRUE(fake.sleeps().empty());

  r.enter("capturing").end();  // an operation that has ended holds nothing up
  EXPECT_TRUE(r.wait_idle(fake, 2000ms));
  EXPECT_TRUE(fake.sleeps().empty());
  EXPECT_EQ(r.last_begun(), "capturing");
}

TEST(Guards, WaitWithAMarkThatStaysLooksEveryStepUntilTheDeadline) {
  FakeClock fake;
  Registry r;
  Mark m = r.enter("busy");
  EXPECT_FALSE(r.wait_idle(fake, 100ms, 20ms));
  EXPECT_EQ(fake.sleeps(), std::vector<Duration>(5, 20ms));
  EXPECT_EQ(fake.elapsed(), 100ms);

  // The last sleep is cut to the deadline: the wait never overruns.
  fake.clear_sleeps();
  EXPECT_FALSE(r.wait_idle(fake, 50ms, 20ms));
  EXPECT_EQ(fake.sleeps(), (std::vector<Duration>{20ms, 20ms, 10ms}));
}

TEST(Guards, WaitEndsWhenTheLastMarkEnds) {
  FakeClock fake;
  Registry r;
  std::optional<Mark> capture(r.enter("capturing"));
  std::optional<Mark> model(r.enter("busy"));
  EXPECT_EQ(r.held(), 2u);
  EXPECT_EQ(r.last_begun(), "busy");
  fake.on_sleep = [&](std::size_t n) {
    if (n == 2) capture.reset();
    if (n == 4) model.reset();
  };
  EXPECT_TRUE(r.wait_idle(fake, 2000ms, 20ms));
  EXPECT_EQ(fake.sleeps().size(), 4u);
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
    c = r.enter("d");  // the mark replaced ends
    EXPECT_EQ(r.held(), 1u);
  }
  EXPECT_EQ(r.held(), 0u);
}

TEST(Guards, TheExitWaitKeepsItsTwoSecondsWithAMarkThatStays) {
  EXPECT_EQ(EXIT_WAIT, 2000ms);
  EXPECT_EQ(LOOK_EVERY, 20ms);
  FakeClock fake;
  Registry r;
  Mark m = r.enter("capturing");
  EXPECT_FALSE(r.wait_idle(fake, EXIT_WAIT));
  // The whole wait, in looks every 20 ms, and not a step past it.
  EXPECT_EQ(fake.elapsed(), EXIT_WAIT);
  EXPECT_EQ(fake.sleeps(), std::vector<Duration>(100, LOOK_EVERY));
}

TEST(Guards, TheProcessRegistryIsOneAndMarksFromAnyThread) {
  EXPECT_EQ(&registry(), &registry());
  std::thread([] { enter("from a thread").end(); }).join();
  EXPECT_EQ(registry().last_begun(), "from a thread");
  // The registry is the process's: the launch sweep of an application an
  // earlier test started may still be ending on its own thread.
  EXPECT_TRUE(wait_idle(clock::system(), framework::testing::TEST_WAIT));
}

}  // namespace
}  // namespace quarl::guards
