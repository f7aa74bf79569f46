/*
 * Looks for the thought's closing tag around newly added text, so a long output is not searched
 * again.
 */
#include "llm/thought_budget.h"

namespace quarl::llm::generate {

void ThoughtBudget::saw(std::string_view text, std::size_t before) {
  if (!open_) return;
  // Steps back by the tag's 8 bytes to catch one split across tokens.
  const std::size_t from = before >= THINK_CLOSE.size() ? before - THINK_CLOSE.size() : 0;
  if (text.find(THINK_CLOSE, from) != std::string_view::npos) open_ = false;
}

}  // namespace quarl::llm::generate
