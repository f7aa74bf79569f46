/*
 * Turns an append mark into a line such as "100 250 7 42" and back, in the order from, to, device,
 * inode.
 */
#include "speech/whisper/append_mark.h"

#include <charconv>

namespace quarl::whisper::wav {

std::string mark_text(const AppendMark& m) {
  return std::to_string(m.from) + " " + std::to_string(m.to) + " " + std::to_string(m.take.device) +
         " " + std::to_string(m.take.inode) + "\n";
}

std::optional<AppendMark> parse_mark(std::string_view text) {
  if (!text.ends_with('\n')) return std::nullopt;
  const char* at = text.data();
  const char* const end = text.data() + text.size() - 1;
  std::uint64_t values[4] = {};
  for (std::size_t i = 0; i < 4; ++i) {
    if (i > 0 && (at == end || *at++ != ' ')) return std::nullopt;
    // from_chars skips no blanks and takes no sign here, so a doubled space or "-1" fails, as does
    // a number past 64 bits.
    const auto [next, error] = std::from_chars(at, end, values[i]);
    if (error != std::errc{}) return std::nullopt;
    at = next;
  }
  // Equal lengths pass; "250 100 7 42" does not.
  if (at != end || values[1] < values[0]) return std::nullopt;
  return AppendMark{values[0], values[1], {values[2], values[3]}};
}

}  // namespace quarl::whisper::wav
