// Events to the page: in emission order, on the loop's thread, ahead of the
// answer of the command that emitted them.
#include <gtest/gtest.h>

#include <thread>

#include "framework/builder.h"
#include "framework/testing/harness.h"

namespace quarl::framework {
namespace {

using testing::Harness;
using testing::shown;

TEST(Events, FromWorkerThreadsArriveInEmissionOrderOnTheLoop) {
  Harness h;
  constexpr int threads = 4, each = 200;
  std::mutex order;  // makes "emission order" one total order across threads
  int next = 0;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < each; ++i) {
        std::lock_guard lock(order);
        ASSERT_TRUE(h.app().emit("test://tick", std::to_string(next++)));
      }
    });
  }
  for (auto& w : workers) w.join();
  ASSERT_TRUE(h.wait_for_events(threads * each));
  auto seen = h.events();
  ASSERT_EQ(seen.size(), std::size_t{threads * each});
  for (int i = 0; i < threads * each; ++i) {
    ASSERT_EQ(seen[i].payload, std::to_string(i));
    ASSERT_EQ(seen[i].thread, h.loop_thread());
  }
}

TEST(Events, EmittedBeforeTheAnswerAreSeenBeforeIt) {
  Builder b;
  b.invoke_handler([](const App& app, InvokeCall& call) {
    app.runtime().spawn([app, call = std::move(call)]() mutable {
      app.emit("test://step", "1");
      app.emit("test://step", "2");
      call.reply.ok("null");
    });
    return true;
  });
  Harness h(std::move(b));
  for (int round = 1; round <= 20; ++round) {
    ASSERT_EQ(shown(h.invoke("work")), "ok: null");
    ASSERT_EQ(h.events().size(), std::size_t(2 * round));  // no waiting needed
  }
  EXPECT_EQ(h.events().back().name, "test://step");
}

TEST(Events, AfterExitAreRefused) {
  Harness h;
  h.exit();
  EXPECT_FALSE(h.app().emit("test://late", "null"));
}

}  // namespace
}  // namespace quarl::framework
