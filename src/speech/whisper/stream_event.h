#pragma once
// What the streaming transcriber hands the capture worker, in the order the
// page is to see it: the phrase under way, a committed phrase, where a
// rewind left the transcript, and a failure (which only the worker makes).
// The capture commands turn each into the page's event.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "process/recorded_segment.h"

namespace quarl::whisper::stream {

// The current reading of the phrase before it is committed; an empty text
// clears what is shown.
struct Partial {
  std::string text{};
};

// A committed phrase is the phrase the note keeps.
using Segment = RecordedSegment;

// Where the live transcript now stands, and the committed phrases that
// remain, in order.
struct Rewound {
  std::uint64_t to_ms = 0;
  std::vector<Segment> segments{};
};

// The failure in one sentence.
struct Error {
  std::string message{};
};

using StreamEvent = std::variant<Partial, Segment, Rewound, Error>;

}  // namespace quarl::whisper::stream
