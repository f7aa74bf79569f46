/*
 * Checks that an unload asked for before any job ran answers null through the harness and neither
 * makes the cell start its engine nor leaves an engine thread.
 */
#include <gtest/gtest.h>

#include "framework/testing/harness.h"
#include "llm/engine.h"
#include "support/application.h"
#include "support/fake_runner.h"

namespace quarl::ai_commands {
namespace {

using framework::testing::Harness;

TEST(AiUnload, BeforeAnyJobAnswersNullAndStartsNoEngine) {
  Harness h(testing::assembled());
  EXPECT_EQ(framework::testing::shown(h.invoke("ai_unload")), "ok: null");
  EXPECT_EQ(h.app().state<llm::engine::Cell>()->started(), nullptr);
  EXPECT_EQ(testing::threads_named("quarl-llm"), 0);
}

}  // namespace
}  // namespace quarl::ai_commands
