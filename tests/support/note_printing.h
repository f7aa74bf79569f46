#pragma once
// Notes printed as their JSON in test failures, instead of their bytes.

#include <ostream>

#include "json/json.h"
#include "library/store/note.h"

namespace quarl {

inline void PrintTo(const Note& note, std::ostream* os) { *os << json::to_compact(note); }

}  // namespace quarl

namespace quarl {

inline void PrintTo(const RecordedSegment& segment, std::ostream* os) {
  *os << json::to_compact(segment);
}

}  // namespace quarl
