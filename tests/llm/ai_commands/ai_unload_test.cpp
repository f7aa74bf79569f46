/*
 * Runs a job on the engine over a scripted runner, sends ai_unload, then runs a second job on the
 * same model path. The second job must report loading again, which it would skip had the model
 * stayed in memory.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "framework/testing/harness.h"
#include "llm/engine.h"
#include "support/application.h"
#include "support/fake_runner.h"

namespace quarl::ai_commands {
namespace {

using framework::testing::Harness;

TEST(AiUnload, AfterAJobDropsTheModelSoTheNextJobLoadsIt) {
  auto script = std::make_shared<testing::FakeRunnerScript>();
  Harness h(testing::assembled({}, ota::compiled_trust(),
                               testing::with_engine([&](llm::engine::Settings& s) {
                                 s.runner = testing::fake_runner(script);
                               })));
  auto engine = h.app().state<llm::engine::Cell>()->get();
  ASSERT_TRUE(engine) << engine.error();

  std::mutex lock;
  std::vector<llm::GenerationPhase> phases;
  auto sink = [&](const llm::GenerationProgress& p) {
    // The sink and the test body both touch phases, so each access takes this lock.
    std::lock_guard guard(lock);
    phases.push_back(p.phase);
  };
  llm::GenerateRequest request;
  request.id = "a";
  request.max_tokens = 8;
  ASSERT_TRUE((*engine)->submit_generate("/models/one.gguf", request, {}, sink).wait());

  EXPECT_EQ(framework::testing::shown(h.invoke("ai_unload")), "ok: null");
  // The runner's own record is awaited as well as the command's answer, so the unload has happened
  // before the second job starts.
  ASSERT_TRUE(script->wait_for("unload"));
  {
    std::lock_guard guard(lock);
    // Forgets the first job's phases, so the last comparison sees only those of b.
    phases.clear();
  }
  request.id = "b";
  ASSERT_TRUE((*engine)->submit_generate("/models/one.gguf", request, {}, sink).wait());
  std::lock_guard guard(lock);
  EXPECT_EQ(phases, (std::vector{llm::GenerationPhase::loading, llm::GenerationPhase::done}));
}

}  // namespace
}  // namespace quarl::ai_commands
