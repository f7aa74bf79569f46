#pragma once
// The payloads of the events a capture sends the page as it goes: the
// phrase under way, each committed phrase, a rewind with the phrases that
// remain, a failure, and how far the better-words pass has come. Only ever
// written, every key always.

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "json/json.h"
#include "process/recorded_segment.h"

namespace quarl::capture_commands {

// "capture://partial": the current reading of the phrase before it
// is committed; an empty text clears what is shown.
struct CapturePartial {
  std::string text{};
};

// "capture://segment": one committed phrase. The same keys, order and
// widths as a note's recorded segment, so it is that record.
using CaptureSegment = RecordedSegment;

// "capture://rewound": where the live transcript now stands, and the
// committed phrases that remain, in order.
struct CaptureRewound {
  std::uint64_t to_ms = 0;
  std::vector<CaptureSegment> segments{};
};

// "capture://error": the failure in one sentence.
struct CaptureError {
  std::string message{};
};

// "capture://refine-progress": the id the page gave the pass, and how far
// the run is, 0 to 100.
struct RefineProgress {
  std::string id{};
  std::int32_t percent = 0;
};

}  // namespace quarl::capture_commands

template <>
struct quarl::json::Record<quarl::capture_commands::CapturePartial> {
  using T = quarl::capture_commands::CapturePartial;
  static inline const auto fields = std::tuple{field("text", &T::text)};
};

template <>
struct quarl::json::Record<quarl::capture_commands::CaptureRewound> {
  using T = quarl::capture_commands::CaptureRewound;
  static inline const auto fields = std::tuple{
      field("toMs", &T::to_ms),
      field("segments", &T::segments),
  };
};

template <>
struct quarl::json::Record<quarl::capture_commands::CaptureError> {
  using T = quarl::capture_commands::CaptureError;
  static inline const auto fields = std::tuple{field("message", &T::message)};
};

template <>
struct quarl::json::Record<quarl::capture_commands::RefineProgress> {
  using T = quarl::capture_commands::RefineProgress;
  static inline const auto fields = std::tuple{
      field("id", &T::id),
      field("percent", &T::percent),
  };
};
