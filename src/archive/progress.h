#pragma once
// The progress an archive writer reports while it writes: the payload of
// "export://progress" and of "backup://progress", one shape for both. Only
// ever written, compact, every key always.

#include <cstdint>
#include <tuple>

#include "json/json.h"

namespace quarl::archive {

struct Progress {
  std::uint64_t done = 0;   // bytes written so far
  std::uint64_t total = 0;  // bytes to write in all
  std::uint64_t files = 0;  // files written so far
  std::uint64_t of = 0;     // files to write in all

  bool operator==(const Progress&) const = default;
};

}  // namespace quarl::archive

template <>
struct quarl::json::Record<quarl::archive::Progress> {
  using T = quarl::archive::Progress;
  static inline const auto fields = std::tuple{
      field("done", &T::done),
      field("total", &T::total),
      field("files", &T::files),
      field("of", &T::of),
  };
};
