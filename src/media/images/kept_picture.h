#pragma once
// The answer of `save_image` and `save_image_data`: where the picture was
// kept.

#include <string>
#include <tuple>

#include "json/record.h"

namespace quarl::images {

struct KeptPicture {
  std::string name;  // the file name in the pictures folder
};

}  // namespace quarl::images

namespace quarl::json {

template <>
struct Record<images::KeptPicture> {
  static inline const auto fields = std::tuple{field("name", &images::KeptPicture::name)};
};

}  // namespace quarl::json
