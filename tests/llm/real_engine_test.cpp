// The engine thread over the real llama.cpp runner, on the tiny model.

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "llm/ai_commands/shutdown.h"
#include "llm/engine.h"
#include "support/temp_dir.h"
#include "support/tiny_models.h"

namespace quarl::llm {
namespace {

TEST(RealEngine, ReportsEachPhaseInOrderAndDoneCarriesTheOutput) {
  testing::TempDir dir;
  const auto model = dir.path() / "tiny.gguf";
  testing::write_tiny_llama(model);

  auto engine = engine::start(engine::system_settings(files::system(), clock::system()));
  ASSERT_TRUE(engine) << engine.error();
  std::mutex lock;
  std::vector<GenerationProgress> seen;
  auto sink = [&](const GenerationProgress& p) {
    std::lock_guard guard(lock);
    seen.push_back(p);
  };
  GenerateRequest request;
  request.id = "job-1";
  request.system = "Tidy the note.";
  request.prompt = "hi";
  request.max_tokens = 8;
  auto outcome = (*engine)->submit_generate(model, request, CancelFlag{}, sink).wait();
  ASSERT_TRUE(outcome);
  ASSERT_TRUE(*outcome) << outcome->error().message();

  std::lock_guard guard(lock);
  ASSERT_GE(seen.size(), 4u);
  // loading, then prefill, then generating, each phase once begun never
  // seen again after a later one, and done last.
  std::vector<GenerationPhase> order;
  for (const auto& p : seen) {
    EXPECT_EQ(p.id, "job-1");
    if (order.empty() || order.back() != p.phase) order.push_back(p.phase);
  }
  EXPECT_EQ(order,
            (std::vector<GenerationPhase>{GenerationPhase::loading, GenerationPhase::prefill,
                                          GenerationPhase::generating, GenerationPhase::done}));
  EXPECT_EQ(seen.back().partial, (*outcome)->text);
  EXPECT_EQ(seen.back().output_tokens, (*outcome)->output_tokens);
  ai_commands::shutdown(**engine);
}

}  // namespace
}  // namespace quarl::llm
