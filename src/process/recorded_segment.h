#pragma once
// One committed phrase of a recording, as the note keeps it and the
// transcriber makes it: the library stores the phrases of a note's take and
// speech commits them, so the record lies below both.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "json/json.h"

namespace quarl {

// Times are milliseconds from the start of the take.
struct RecordedSegment {
  std::string text{};
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;

  bool operator==(const RecordedSegment&) const = default;
};

}  // namespace quarl

template <>
struct quarl::json::Record<quarl::RecordedSegment> {
  using T = quarl::RecordedSegment;
  static constexpr std::string_view name = "RecordedSegment";
  static inline const auto fields = std::tuple{
      required("text", &T::text),
      required("startMs", &T::start_ms),
      required("endMs", &T::end_ms),
  };
};
