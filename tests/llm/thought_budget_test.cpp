/*
 * Checks when a thought counts as open, when its budget is used up, and when room is reserved for
 * it.
 */
#include "llm/thought_budget.h"

#include <gtest/gtest.h>

#include <string>

namespace quarl::llm::generate {
namespace {

TEST(ThoughtBudget, ClosesOnTheCloseTagEvenSplitAcrossTokens) {
  ThoughtBudget thought(true, 0);
  std::string text = "<think>hmm</th";
  thought.saw(text, 0);
  EXPECT_TRUE(thought.open());
  // The tag is split across the two pieces, so a search from this offset alone would miss it.
  const std::size_t before = text.size();
  text += "ink>answer";
  thought.saw(text, before);
  EXPECT_FALSE(thought.open());
}

TEST(ThoughtBudget, DueOnlyWhileOpenAtTheBudget) {
  ThoughtBudget thought(true, 3);
  EXPECT_FALSE(thought.due(2));
  EXPECT_TRUE(thought.due(3));
  thought.cut();
  EXPECT_FALSE(thought.open());
  EXPECT_FALSE(thought.due(4));
  // A budget of 0 means no limit, not an instant cut.
  EXPECT_FALSE(ThoughtBudget(true, 0).due(1000));
  EXPECT_FALSE(ThoughtBudget(false, 3).due(3));
}

TEST(ThoughtBudget, ReservesRoomOnlyForABudgetedThought) {
  EXPECT_EQ(ThoughtBudget::reserve(true, 5), THOUGHT_RESERVE);
  EXPECT_EQ(ThoughtBudget::reserve(true, 0), 0u);
  EXPECT_EQ(ThoughtBudget::reserve(false, 5), 0u);
}

}  // namespace
}  // namespace quarl::llm::generate
