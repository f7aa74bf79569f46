/*
 * Splits a name at its last dot and checks the two halves separately.
 */
#include "media/media_name.h"

#include <algorithm>

namespace quarl {

bool valid_media_name(std::string_view name, std::initializer_list<std::string_view> extensions) {
  // With the last dot as the split, "a.b.png" gives the stem "a.b", whose dot the character test
  // below refuses.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view stem = name.substr(0, dot);
  const std::string_view ext = name.substr(dot + 1);
  if (std::find(extensions.begin(), extensions.end(), ext) == extensions.end()) return false;
  if (stem.empty() || stem.size() > 64) return false;
  return std::all_of(stem.begin(), stem.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
}

}  // namespace quarl
