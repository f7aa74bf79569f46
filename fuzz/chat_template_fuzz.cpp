// A model file's chat template through llm::prompt::render_template and
// split_at_note, on a fixed clock.
//
// Properties: a template never stops the process; a failure is one of the
// two sentences; a rendered text is within MAX_RENDERED_BYTES; a cut text is
// the prefix, the sentinel and the suffix, or the cut's sentence.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "clock/clock.h"
#include "llm/prompt.h"

namespace {

using namespace quarl;
using fuzz::require;
namespace prompt = llm::prompt;

class FixedClock final : public clock::Clock {
 public:
  std::int64_t now_ms() override { return 1'772'712'000'000; }
  std::chrono::steady_clock::time_point monotonic() override { return {}; }
  void sleep(std::chrono::steady_clock::duration) override {}
};

constexpr std::string_view READ = "the model's chat template cannot be read: ";
constexpr std::string_view RENDER = "the model's chat template cannot be rendered: ";
constexpr std::string_view SPLIT = "the model's chat template did not keep the note in one place";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view tmpl = fuzz::text_of(data, size);
  FixedClock clock;
  const auto once = prompt::render_template(tmpl, "Be brief.\n", prompt::NOTE_SENTINEL, "<s>",
                                            "</s>", false, clock);
  if (!once) {
    require(once.error().starts_with(READ) || once.error().starts_with(RENDER),
            "a failure is one of the two sentences");
    return 0;
  }
  require(once->size() <= prompt::MAX_RENDERED_BYTES, "a rendered text is within the bound");
  const auto parts = prompt::split_at_note(*once, false);
  if (parts) {
    require(parts->prefix + std::string(prompt::NOTE_SENTINEL) + parts->suffix == *once,
            "a cut text is the prefix, the sentinel and the suffix");
  } else {
    require(parts.error() == SPLIT, "a cut that fails says so");
  }
  return 0;
}
