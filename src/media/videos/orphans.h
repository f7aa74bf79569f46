#pragma once
// The film sweep's memory from one launch to the next, kept in
// ".orphans.json" in the films folder.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>

#include "json/record.h"

namespace quarl::videos {

struct Orphans {
  std::uint64_t swept_at = 0;  // Unix milliseconds of the last sweep
  // A film's file name to the Unix milliseconds at which a sweep first found
  // no note naming it; byte order, a name given twice keeps the last time.
  std::map<std::string, std::uint64_t> unnamed;
};

}  // namespace quarl::videos

namespace quarl::json {

template <>
struct Record<videos::Orphans> {
  static constexpr std::string_view name = "Orphans";
  static inline const auto fields = std::tuple{
      required("sweptAt", &videos::Orphans::swept_at),
      required("unnamed", &videos::Orphans::unnamed),
  };
};

}  // namespace quarl::json
