#pragma once
// The answer of `save_video`: where the film and its poster were kept.

#include <string>
#include <tuple>

#include "json/record.h"

namespace quarl::videos {

struct KeptVideo {
  std::string video;   // the file name in the films folder
  std::string poster;  // the file name in the pictures folder
};

}  // namespace quarl::videos

namespace quarl::json {

template <>
struct Record<videos::KeptVideo> {
  static inline const auto fields = std::tuple{
      field("video", &videos::KeptVideo::video),
      field("poster", &videos::KeptVideo::poster),
  };
};

}  // namespace quarl::json
