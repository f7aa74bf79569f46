#pragma once
// One model file: its name in the models folder, its pinned digest and its
// exact size. A file standing under that name has been verified (only the
// download puts one there), so presence is name and size alone.

#include <cstdint>
#include <string_view>

namespace quarl::model_files {

struct ModelSpec {
  std::string_view file;    // no folder part
  std::string_view sha256;  // 64 lower-case hexadecimal digits
  std::uint64_t bytes = 0;
};

}  // namespace quarl::model_files
