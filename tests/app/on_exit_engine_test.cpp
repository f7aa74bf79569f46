#include <gtest/gtest.h>

#include <atomic>

#include "app/on_exit.h"
#include "framework/testing/harness.h"
#include "llm/engine.h"
#include "support/application.h"
#include "support/fake_runner.h"

namespace quarl::app {
namespace {

using framework::testing::Harness;

// A generation that runs until its flag is raised, and is slow to give up
// once told, so an engine thread left unjoined would show.
TEST(OnExitEngine, JoinsTheEngineThreadDuringALongGeneration) {
  auto script = std::make_shared<testing::FakeRunnerScript>();
  script->gated = {"long"};
  script->stop_delay = std::chrono::milliseconds(300);
  Harness h(testing::assembled({}, ota::compiled_trust(),
                               testing::with_engine([&](llm::engine::Settings& s) {
                                 s.runner = testing::fake_runner(script);
                               })));

  auto engine = h.app().state<llm::engine::Cell>()->get();
  ASSERT_TRUE(engine) << engine.error();
  llm::GenerateRequest request;
  request.id = "long";
  request.model = "m";
  request.prompt = "a note";
  request.max_tokens = 512;
  CancelFlag flag;
  auto reply = (*engine)->submit_generate("/models/one.gguf", request, flag, {});
  ASSERT_TRUE(script->wait_for("run long"));
  ASSERT_EQ(testing::threads_named("quarl-llm"), 1);

  flag.raise();
  on_exit(h.app());
  EXPECT_EQ(script->events().back(), "unload");  // the run returned, then the model went
  EXPECT_EQ(testing::threads_named("quarl-llm"), 0);
  auto outcome = reply.wait();
  ASSERT_TRUE(outcome && !*outcome);
  EXPECT_TRUE(outcome->error().cancelled());
}

}  // namespace
}  // namespace quarl::app
