#pragma once
// A model's thought under a budget of output tokens: open from the start of
// a run that thinks, closed once the text shows THINK_CLOSE, and due to be
// cut when it is still open as the run's output reaches the budget.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quarl::llm::generate {

inline constexpr std::string_view THINK_OPEN = "<think>";
inline constexpr std::string_view THINK_CLOSE = "</think>";
// Closes a thought that ran past its budget, in the model's own voice.
inline constexpr std::string_view THOUGHT_CUTOFF =
    "\n\nI have thought about this enough; time to give the answer from what I have so "
    "far.\n</think>\n\n";
static_assert(THOUGHT_CUTOFF.size() == 95);
// The context room a budgeted thought keeps for its close.
inline constexpr std::uint32_t THOUGHT_RESERVE = 64;

class ThoughtBudget {
 public:
  // `open`: the run thinks. `budget`: the output tokens the thought may
  // run to; 0 is no budget.
  ThoughtBudget(bool open, std::uint32_t budget) : open_(open), budget_(budget) {}

  // The context room a job keeps for the close: THOUGHT_RESERVE when it
  // asks to think under a budget.
  static std::uint32_t reserve(bool think, std::uint32_t budget) {
    return think && budget != 0 ? THOUGHT_RESERVE : 0;
  }

  // After a token's text was appended to `text`, which held `before` bytes;
  // a THINK_CLOSE that the new text completes closes the thought.
  void saw(std::string_view text, std::size_t before);
  // Whether the thought is to be cut now that `written` tokens are out.
  bool due(std::uint32_t written) const { return budget_ != 0 && open_ && written >= budget_; }
  // The thought was closed with THOUGHT_CUTOFF.
  void cut() { open_ = false; }
  bool open() const { return open_; }

 private:
  bool open_;
  std::uint32_t budget_;
};

}  // namespace quarl::llm::generate
