// The async runtime: tasks side by side, the blocking pool, the gate, sleep
// and shutdown in order.
#include "framework/runtime.h"

#include <gtest/gtest.h>

#include <future>
#include <latch>

#include "framework/builder.h"
#include "framework/gate.h"
#include "framework/thread_name.h"
#include "framework/testing/harness.h"

namespace quarl::framework {
namespace {

using namespace std::chrono_literals;
using testing::Harness;
using testing::shown;
using testing::TEST_WAIT;

// Exercises Runtime and Gate with real threads, using latches and promises to bring tasks to a
// known point before each check. Tasks go to one pool through spawn, and work whose result is
// wanted goes to another through spawn_blocking, which gives back something to wait on. The
// shutdown tests first make sure a task is running, because work handed in after shutdown is
// refused. Waits that could hang if the runtime misbehaved are mostly bounded by TEST_WAIT, so a
// fault appears as a failed check.
TEST(Runtime, AnAsyncCommandRunsWhileASecondOneRuns) {
  // "first" cannot finish until "second" has run: both must be on the task
  // pool at once, and neither on the loop's thread.
  auto second_ran = std::make_shared<std::promise<void>>();
  Builder b;
  // Room for both commands at once: "first" keeps its place in the pool while it waits for
  // "second".
  b.runtime({.max_tasks = 4});
  b.invoke_handler([second_ran](const App& app, InvokeCall& call) {
    app.runtime().spawn([second_ran, call = std::move(call)]() mutable {
      if (call.command == "first") {
        // A bounded wait, so that commands run one after the other would give the answer "alone"
        // instead of hanging.
        auto waited = second_ran->get_future().wait_for(TEST_WAIT);
        call.reply.ok(waited == std::future_status::ready ? R"("first done")" : R"("alone")");
      } else {
        // A promise can be set just once, so "second" may be called once per Builder. Its value is
        // kept, so it does not matter which of the two commands gets going first.
        second_ran->set_value();
        call.reply.ok('"' + this_thread_name() + '"');
      }
    });
    return true;
  });
  Harness h(std::move(b));
  auto first = h.start({.command = "first"});
  EXPECT_EQ(shown(h.invoke("second")), R"(ok: "quarl-task")");
  EXPECT_EQ(shown(first.get()), R"(ok: "first done")");
}

TEST(Runtime, ManyBlockedTasksDoNotHoldUpTheNext) {
  Runtime rt;
  auto release = std::make_shared<std::latch>(1);
  // Each task holds its own share of the latch, so the latch lasts as long as a task still waits
  // on it.
  for (int i = 0; i < 20; ++i) rt.spawn([release] { release->wait(); });
  std::promise<void> ran;
  rt.spawn([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(TEST_WAIT), std::future_status::ready);
  // Lets the twenty tasks end before rt goes out of scope.
  release->count_down();
}

TEST(Runtime, BlockingWorkAnswersItsValueOrItsFailure) {
  Runtime rt;
  auto value = rt.spawn_blocking([] { return this_thread_name(); });
  // The return type is spelled out because a body that just throws would be taken as returning
  // void, and the comparison below needs a result that could have held an int.
  auto fails = rt.spawn_blocking([]() -> int { throw std::runtime_error("disk full"); });
  auto nothing = rt.spawn_blocking([] {});
  EXPECT_EQ(value.wait(), "quarl-blocking");
  // The failure comes back as a value with the exception's text after a fixed prefix; wait does
  // not rethrow it.
  EXPECT_EQ(fails.wait(), std::unexpected(std::string("the task failed: disk full")));
  EXPECT_TRUE(nothing.wait());

  rt.spawn([] { throw std::runtime_error("a task that fails"); });  // logged, pool carries on
  std::promise<void> ran;
  rt.spawn([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(TEST_WAIT), std::future_status::ready);
}

TEST(Runtime, ShutdownCutsSleepsShortAndLetsRunningTasksFinishWithTheBlockingPool) {
  Runtime rt;
  std::promise<std::string> outcome;
  // Shows that the task has started. Without it shutdown could come first, and the task might be
  // refused.
  std::latch sleeping(1);
  rt.spawn([&] {
    sleeping.count_down();
    // False means the sleep was cut short, so "woken" in the outcome shows that shutdown did not
    // wait out the minute.
    const bool slept = rt.sleep(60s);
    // This work is handed in after shutdown has begun, by a task that is still running. It yields
    // 7 just because the blocking pool outlasts the tasks.
    auto work = rt.spawn_blocking([] { return 7; }).wait();
    outcome.set_value((slept ? "slept, " : "woken, ") +
                      (work ? std::to_string(*work) : work.error()));
  });
  sleeping.wait();
  std::this_thread::sleep_for(10ms);  // let it reach its sleep; either way the outcome holds
  EXPECT_TRUE(rt.shutdown());
  EXPECT_EQ(outcome.get_future().get(), "woken, 7");

  // Once shut down, the runtime turns things away at once: spawn and sleep return false, and
  // blocking work reports that it was cancelled instead of leaving its waiter stuck.
  EXPECT_FALSE(rt.spawn([] {}));
  EXPECT_FALSE(rt.sleep(1s));
  EXPECT_EQ(rt.spawn_blocking([] { return 1; }).wait(),
            std::unexpected(std::string("the task was cancelled")));
}

TEST(Runtime, ShutdownLeavesWhatOutlastsTheGrace) {
  Runtime rt({.shutdown_grace = 20ms});
  // Shared, because the task is left running by shutdown and may still use the latches after this
  // function has returned.
  auto release = std::make_shared<std::latch>(1);
  auto started = std::make_shared<std::latch>(1);
  rt.spawn([release, started] {
    started->count_down();
    release->wait();
  });
  started->wait();
  // The task cannot end before release is counted down, so the 20 ms run out and shutdown reports
  // that something was left behind.
  EXPECT_FALSE(rt.shutdown());
  release->count_down();
}

TEST(Runtime, TheDefaultGraceIsFiveSeconds) {
  EXPECT_EQ(Runtime::Options{}.shutdown_grace, 5000ms);
}

TEST(Gate, LetsOneHolderThroughAtATime) {
  Runtime rt;
  Gate gate;
  std::atomic<int> inside = 0, most = 0, done = 0;
  constexpr int tasks = 16;
  std::latch all_done(tasks);
  for (int i = 0; i < tasks; ++i) {
    rt.spawn([&] {
      {
        Gate::Held held = gate.lock();
        int now = ++inside;
        // Reading the maximum and storing it are two steps, which is sound just because the gate
        // keeps other tasks out in between.
        most = std::max(most.load(), now);
        // Stays inside long enough for a second task to overlap if the gate let it through.
        std::this_thread::sleep_for(1ms);
        --inside;
        ++done;
      }
      // Counted after the inner block has released the gate, because the test destroys the gate
      // soon after the last count.
      all_done.count_down();
    });
  }
  all_done.wait();
  EXPECT_EQ(most, 1);
  EXPECT_EQ(done, tasks);
}

TEST(Gate, TryLockRefusesWhileHeldAndSucceedsOnceFree) {
  Gate gate;
  {
    auto held = gate.try_lock();
    ASSERT_TRUE(held);
    // A refused try gives back an empty value at once instead of waiting, even on the thread that
    // holds the gate.
    EXPECT_FALSE(gate.try_lock());
    // A waiter comes through once the holder lets go.
    auto waiter = std::async(std::launch::async, [&] { Gate::Held h = gate.lock(); });
    EXPECT_EQ(waiter.wait_for(20ms), std::future_status::timeout);
    // Emptying the optional destroys the Held, and that is what frees the gate.
    held.reset();
    EXPECT_EQ(waiter.wait_for(TEST_WAIT), std::future_status::ready);
  }
  EXPECT_TRUE(gate.try_lock());
}

}  // namespace
}  // namespace quarl::framework
