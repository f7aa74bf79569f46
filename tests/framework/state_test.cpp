// The managed-state registry, used as commands use it.
#include "framework/state.h"

#include <gtest/gtest.h>

#include "framework/builder.h"
#include "framework/thread_name.h"
#include "framework/testing/harness.h"

namespace quarl::framework {
namespace {

using testing::Harness;
using testing::shown;

// Keeps one shared object per type and looks it up again by that type, from the setup, from a
// command's task and from bare threads. The registry guards its own entries but not what is inside
// them, so Counter brings a mutex that its users lock.
struct Counter {
  explicit Counter(int start) : value(start) {}
  std::mutex mutex;
  int value;
};
struct NeverRegistered {};

TEST(ManagedState, FoundByTypeFromAnyThreadAndNeverReplaced) {
  bool second_refused = false;
  Builder b;
  b.setup([&](const App& app) -> std::expected<void, std::string> {
    if (!app.manage(std::make_shared<Counter>(41))) return std::unexpected("first refused");
    // The type is already taken, so this object is refused and the count goes on from 41, not from
    // 1000.
    second_refused = !app.manage(std::make_shared<Counter>(1000));
    return {};
  });
  b.invoke_handler([](const App& app, InvokeCall& call) {
    if (call.command != "bump") return false;
    // An async command: the lookup happens on a task thread.
    app.runtime().spawn([app, call = std::move(call)]() mutable {
      // A plain pointer that the caller does not own; it is null when the type was not registered.
      Counter* c = app.state<Counter>();
      if (c == nullptr) {
        call.reply.err("no counter");
        return;
      }
      std::lock_guard lock(c->mutex);
      call.reply.ok('"' + std::to_string(++c->value) + " on " + this_thread_name() + '"');
    });
    return true;
  });
  Harness h(std::move(b));
  // An error returned by the setup would show up here, and the calls below would then mean little.
  ASSERT_FALSE(h.startup_failure());
  EXPECT_TRUE(second_refused);
  // Counted up before it is read: 41 becomes 42, and the second call gives 43.
  EXPECT_EQ(shown(h.invoke("bump")), R"(ok: "42 on quarl-task")");
  EXPECT_EQ(shown(h.invoke("bump")), R"(ok: "43 on quarl-task")");
  EXPECT_EQ(h.app().state<NeverRegistered>(), nullptr);
  EXPECT_FALSE(h.app().manage(std::shared_ptr<NeverRegistered>()));  // nothing to register
}

TEST(ManagedState, RegistrationsFromManyThreadsKeepExactlyOne) {
  StateRegistry registry;
  std::atomic<int> accepted = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // The index is copied because the loop goes on changing it; the registry and the counter
    // outlive the threads, which are joined below.
    threads.emplace_back([&, i] {
      if (registry.manage(std::make_shared<Counter>(i))) ++accepted;
    });
  }
  for (auto& t : threads) t.join();
  // Which of the eight wins is left open.
  EXPECT_EQ(accepted, 1);
  ASSERT_NE(registry.get<Counter>(), nullptr);
}

}  // namespace
}  // namespace quarl::framework
