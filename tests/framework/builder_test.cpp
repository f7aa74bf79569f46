// Assembling and running an application: the order of things, run events,
// and start-up failures.
#include "framework/builder.h"

#include <gtest/gtest.h>

#include "framework/headless_shell.h"
#include "framework/testing/harness.h"

namespace quarl::framework {
namespace {

using testing::Harness;
using testing::shown;

// A plugin that records its own initialisation. It keeps a reference to the log, so the log must
// outlive the application holding the plugin; the test declares the vector before the Builder and
// the Harness for that reason.
class Named final : public Plugin {
 public:
  Named(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
  std::string_view name() const override { return name_; }
  void init(const App&) override { log_.push_back(name_); }

 private:
  std::string name_;
  std::vector<std::string>& log_;
};

TEST(Builder, InitialisesPluginsInOrderAndRunsSetupBeforeAnyCall) {
  std::vector<std::string> log;
  Builder b;
  for (const char* n : {"opener-ish", "haptics-ish", "deep-link-ish"}) {
    b.plugin(std::make_shared<Named>(n, log));
  }
  b.setup([&](const App&) -> std::expected<void, std::string> {
    log.push_back("setup");
    return {};
  });
  b.invoke_handler([&](const App&, InvokeCall& call) {
    log.push_back("call " + call.command);
    return call.reply.ok("null");
  });
  Harness h(std::move(b));
  // invoke returns the answer itself, so the handler has run and the log is complete when it is
  // compared below.
  EXPECT_EQ(shown(h.invoke("hello")), "ok: null");
  EXPECT_EQ(log, (std::vector<std::string>{"opener-ish", "haptics-ish", "deep-link-ish", "setup",
                                           "call hello"}));
  ASSERT_EQ(h.app().plugins().size(), 6u);  // the three, then the harness's stand-ins
  EXPECT_EQ(h.app().plugins()[3]->name(), "opener");
}

TEST(Builder, TheExitEventIsTheLastAndCarriesTheExitCode) {
  Harness h;
  EXPECT_EQ(h.run_events(), std::vector<RunEvent>{RunEvent::ready});
  EXPECT_EQ(h.exit(3), 3);
  EXPECT_EQ(h.run_events(), (std::vector<RunEvent>{RunEvent::ready, RunEvent::exit}));
  // The first exit code stays: the second call returns 3, not the 9 it asks for, and is no second
  // ending.
  EXPECT_EQ(h.exit(9), 3);  // already over
}

TEST(Builder, AFailingSetupEndsStartUpWith101) {
  bool handler_ran = false;
  Builder b;
  b.setup([](const App&) -> std::expected<void, std::string> {
    // The error text reaches startup_failure() unchanged, while the exit code is the general 101.
    return std::unexpected("no app data directory: unknown path");
  });
  // Assigns and returns in one expression: the flag is set and true is the handler's result.
  b.invoke_handler([&](const App&, InvokeCall&) { return handler_ran = true; });
  Harness h(std::move(b));
  EXPECT_EQ(h.startup_failure(), "no app data directory: unknown path");
  EXPECT_EQ(h.exit(), 101);
  EXPECT_TRUE(h.run_events().empty());  // neither ready nor exit
  // With start-up failed there is no application to serve the call, so invoke gives no answer
  // instead of waiting for one.
  EXPECT_TRUE(h.invoke("anything").has_value() == false);
  EXPECT_FALSE(handler_ran);
}

// The registering calls report nothing themselves and can be chained; the mistake comes out of
// build(), as an error with the exact text listed. Each case gets a fresh Builder, so one mistake
// cannot hide another.
TEST(Builder, RefusesWhatCannotBeServed) {
  auto handler = [](const App&, const SchemeRequest&) { return SchemeResponse{}; };
  struct Case {
    const char* what;
    std::function<void(Builder&)> add;
    const char* error;
  } cases[] = {
      {"scheme twice",
       [&](Builder& b) {
         b.register_uri_scheme("img", handler).register_uri_scheme("img", handler);
       },
       "the scheme img is registered twice"},
      {"upper case", [&](Builder& b) { b.register_uri_scheme("Img", handler); },
       "\"Img\" is not a URI scheme"},
      {"empty name", [&](Builder& b) { b.register_uri_scheme("", handler); },
       "\"\" is not a URI scheme"},
      {"no handler", [&](Builder& b) { b.register_uri_scheme("vid", nullptr); },
       "the scheme vid has no handler"},
      {"plugin twice",
       [&](Builder& b) {
         // These are two separate objects, so the duplicate is found by the plugin's name and not
         // by its pointer.
         b.plugin(std::make_shared<Haptics>()).plugin(std::make_shared<Haptics>());
       },
       "the plugin haptics is registered twice"},
  };
  for (const auto& c : cases) {
    Builder b;
    c.add(b);
    auto app = b.build({});
    ASSERT_FALSE(app) << c.what;
    EXPECT_EQ(app.error(), c.error) << c.what;
  }
  Builder bad;
  bad.register_uri_scheme("Img", handler);
  // run() has no error text to return, so the mistake that build() would describe becomes exit
  // code 101.
  EXPECT_EQ(bad.run({}, {}), 101);
}

TEST(Builder, AnApplicationRunsOnce) {
  auto shell = std::make_shared<HeadlessShell>();
  auto app = Builder()
                 .shell(shell)
                 .setup([&](const App&) -> std::expected<void, std::string> {
                   // Asking to quit during setup lets the first run() return by itself with 0. The
                   // second run() must then give 101 and not start the loop again.
                   shell->quit(0);
                   return {};
                 })
                 .build({});
  ASSERT_TRUE(app);
  EXPECT_EQ(app->run(), 0);
  EXPECT_EQ(app->run(), 101);
}

TEST(Builder, CallsQueuedWhenTheLoopEndsAreAnsweredNotLost) {
  auto shell = std::make_shared<HeadlessShell>();
  auto app = Builder().shell(shell).build({});
  ASSERT_TRUE(app);
  std::vector<std::string> answers;
  // Posted first, so the quit is ahead of both calls in the queue and they are still waiting when
  // the loop is told to end.
  shell->post([&] { shell->quit(0); });
  for (const char* name : {"late_one", "late_two"}) {
    InvokeCall call{.command = name,
                    .reply = Reply(name, [&](Answer a) { answers.push_back(shown(a)); })};
    // The lambda owns the call until the task runs, and it is mutable because the call is moved on
    // into invoke. The application is captured by reference and must outlive the queued tasks.
    shell->post([&app, c = std::move(call)]() mutable { app->invoke(std::move(c)); });
  }
  EXPECT_EQ(app->run(), 0);
  // Both answers are there as soon as run() returns, in the order the calls were queued, and each
  // error names its own command.
  EXPECT_EQ(answers, (std::vector<std::string>{"error: Command late_one ended without an answer",
                                               "error: Command late_two ended without an answer"}));
}

}  // namespace
}  // namespace quarl::framework
