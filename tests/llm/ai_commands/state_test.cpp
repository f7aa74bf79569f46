#include "llm/ai_commands/state.h"

#include <gtest/gtest.h>

#include <memory>

namespace quarl::ai_commands {
namespace {

TEST(AiState, TwoRunsUnderOneIdEachStayReachableUntilTheirOwnEnd) {
  AiState state;
  CancelFlag older, newer, other;
  auto t_older = state.register_job("same", older);
  auto t_newer = state.register_job("same", newer);
  (void)state.register_job("other", other);
  EXPECT_EQ(state.registered(), 3u);

  // ai_cancel of the id reaches the newest run only.
  EXPECT_TRUE(state.cancel("same"));
  EXPECT_TRUE(newer.raised());
  EXPECT_FALSE(older.raised());
  EXPECT_FALSE(other.raised());

  // The newer ends first: the older is still there, for cancel and
  // cancel_all alike.
  newer.lower();
  state.unregister_job("same", t_newer);
  EXPECT_TRUE(state.any_registered());
  EXPECT_TRUE(state.cancel("same"));
  EXPECT_TRUE(older.raised());
  older.lower();
  state.cancel_all();
  EXPECT_TRUE(older.raised());
  EXPECT_TRUE(other.raised());
  EXPECT_FALSE(newer.raised());  // ended, so no longer reached

  // Ending a run twice, or one never registered, removes nothing else.
  state.unregister_job("same", t_newer);
  state.unregister_job("none", 99);
  EXPECT_EQ(state.registered(), 2u);
  state.unregister_job("same", t_older);
  EXPECT_FALSE(state.cancel("same"));
  EXPECT_EQ(state.registered(), 1u);
}

TEST(AiState, OlderEndingFirstLeavesTheNewerCancellable) {
  AiState state;
  CancelFlag older, newer;
  auto t_older = state.register_job("same", older);
  {
    JobRegistration registration(state, "same", newer);
    state.unregister_job("same", t_older);
    EXPECT_TRUE(state.cancel("same"));
    EXPECT_TRUE(newer.raised());
    EXPECT_FALSE(older.raised());
  }
  EXPECT_FALSE(state.any_registered());
  EXPECT_FALSE(state.cancel("same"));
  EXPECT_FALSE(state.cancel(""));
}

TEST(AiState, RegistrationEndsOnceAndDroppingTheStateRaisesEveryFlag) {
  CancelFlag a, b;
  auto state = std::make_unique<AiState>();
  JobRegistration first(*state, "a", a);
  JobRegistration moved = std::move(first);
  first.end();  // moved from: nothing
  EXPECT_EQ(state->registered(), 1u);
  moved.end();
  moved.end();
  EXPECT_EQ(state->registered(), 0u);

  (void)state->register_job("a", a);
  (void)state->register_job("b", b);
  state.reset();
  EXPECT_TRUE(a.raised());
  EXPECT_TRUE(b.raised());
}

}  // namespace
}  // namespace quarl::ai_commands
