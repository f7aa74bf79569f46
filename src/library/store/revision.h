#pragma once
// A note's revision counts its saves; at the top of its range it stays there
// rather than wrap to a revision the page has seen before.

#include <cstdint>
#include <limits>

namespace quarl::library {

inline std::int64_t next_revision(std::int64_t revision) {
  return revision == std::numeric_limits<std::int64_t>::max() ? revision : revision + 1;
}

}  // namespace quarl::library
