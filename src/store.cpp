#include "store.h"

#include <utility>

#include "json/json.h"

namespace quarl::store {

std::optional<std::vector<RecordedSegment>> segments_from_json(std::string text) {
  auto segments = json::read_text<std::vector<RecordedSegment>>(text);
  if (!segments) return std::nullopt;
  return std::move(*segments);
}

}  // namespace quarl::store
