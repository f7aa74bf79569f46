#include "library/commands/check_recording.h"

#include <string_view>

namespace quarl::library {

namespace {

// The text came through the JSON reader, so it is valid UTF-8: every byte
// but a continuation byte starts one scalar value.
std::size_t scalar_count(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

std::expected<library::Recording, std::string> check_recording(
    std::int64_t length_ms, std::vector<RecordedSegment> segments) {
  // Read as unsigned, so every negative length is out of bounds too.
  if (static_cast<std::uint64_t>(length_ms) > MAX_RECORDING_MS) {
    return std::unexpected("a recording of " + std::to_string(length_ms) + " ms is not a length");
  }
  if (segments.size() > MAX_RECORDING_SEGMENTS) {
    return std::unexpected(std::to_string(segments.size()) +
                           " segments is more than a recording can have");
  }
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const RecordedSegment& s = segments[i];
    if (s.end_ms < s.start_ms) {
      return std::unexpected("segment " + std::to_string(i) + " ends before it starts");
    }
    if (scalar_count(s.text) > MAX_SEGMENT_CHARS) {
      return std::unexpected("segment " + std::to_string(i) + " is too long to be one phrase");
    }
  }
  return library::Recording{.length_ms = length_ms, .segments = std::move(segments)};
}

}  // namespace quarl::library
