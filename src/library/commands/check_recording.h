#pragma once
// The check a recording passes before a note keeps it: its length and its
// phrases, as the page sent them, within the bounds of one real take. The
// first limit that fails decides, with a sentence the page shows.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "library/store/library.h"
#include "library/store/note.h"

namespace quarl::library {

// A day.
inline constexpr std::uint64_t MAX_RECORDING_MS = 86'400'000;
inline constexpr std::size_t MAX_RECORDING_SEGMENTS = 20'000;
// Counted in Unicode scalar values, not bytes.
inline constexpr std::size_t MAX_SEGMENT_CHARS = 10'000;

// Refuses, in this order: a length outside 0..MAX_RECORDING_MS ("a recording
// of {length} ms is not a length"), more than MAX_RECORDING_SEGMENTS phrases
// ("{count} segments is more than a recording can have"), then the first
// phrase, numbered from 0, that ends before it starts ("segment {n} ends
// before it starts") or holds more than MAX_SEGMENT_CHARS characters
// ("segment {n} is too long to be one phrase"), its times before its text.
std::expected<library::Recording, std::string> check_recording(
    std::int64_t length_ms, std::vector<RecordedSegment> segments);

}  // namespace quarl::library
