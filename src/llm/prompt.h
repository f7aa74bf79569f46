#pragma once
// A job's conversation in the model's own chat format, rendered once with a
// sentinel where the note goes and cut there, so that the text before the
// note does not depend on it and its decoded state can be reused.
//
// Templates come from model files: the renderer has no file or OS access,
// and a template that nests, loops or grows past the bounds below fails its
// rendering like any other render error.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quarl::clock {
class Clock;
}

namespace quarl::llm::prompt {

// U+E000, "quarl-note", U+E001: where the note stands in a rendered text.
inline constexpr std::string_view NOTE_SENTINEL = "\xEE\x80\x80quarl-note\xEE\x80\x81";
// Added to the suffix to make a thinking model answer without reasoning.
inline constexpr std::string_view EMPTY_THOUGHT = "<think>\n\n</think>\n\n";

// Bounds of one rendering.
inline constexpr std::int64_t MAX_RANGE_ITEMS = 100'000;
inline constexpr std::size_t MAX_CALL_DEPTH = 64;
inline constexpr std::size_t MAX_RENDERED_BYTES = 1u << 20;

struct PromptParts {
  std::string prefix;  // before the note, the same for every note of a job kind
  std::string suffix;  // after it
};

// The system text less its trailing white space, then "\n\n" and the
// context trimmed at both ends when that is not empty. White space is
// Unicode white space.
std::string system_with_context(std::string_view system, const std::optional<std::string>& context);

// Renders the conversation (system text, then `user` as the user's turn),
// falling back to one user turn of both when the first rendering fails or
// does not hold the sentinel exactly once. `clock` is what `strftime_now`
// reads.
std::expected<std::string, std::string> render_template(std::string_view template_text,
                                                        std::string_view system,
                                                        std::string_view user,
                                                        std::string_view bos_token,
                                                        std::string_view eos_token,
                                                        bool enable_thinking, clock::Clock& clock);

// Cuts a rendered text at its one sentinel; with `add_empty_thought`, the
// empty thought is appended to a suffix that holds no "<think>" yet.
std::expected<PromptParts, std::string> split_at_note(std::string_view rendered,
                                                      bool add_empty_thought);

// The template function `strftime_now` on a reading of the wall clock in
// milliseconds since 1970: only the date codes %Y %y %m %d %e %B %b and %%,
// in UTC; any other "%x" is copied as it is.
std::string strftime_utc(std::string_view format, std::int64_t now_ms);

}  // namespace quarl::llm::prompt
