/*
 * Decides whether a text is an acceptable film file name by splitting it at its last dot and
 * checking the ending against a fixed list and the stem byte by byte.
 */
#include "videos/valid_name.h"

#include <array>

namespace quarl::videos {

namespace {

bool stem_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

bool valid_name(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view stem = name.substr(0, dot);
  const std::string_view ext = name.substr(dot + 1);
  constexpr std::array<std::string_view, 4> kinds{"webm", "mp4", "m4v", "mov"};
  bool known = false;
  // The comparison is exact, so "clip.mp4" passes and "clip.MP4" does not.
  for (std::string_view k : kinds) known = known || ext == k;
  if (!known || stem.empty() || stem.size() > 64) return false;
  for (unsigned char c : stem) {
    if (!stem_byte(c)) return false;
  }
  return true;
}

}  // namespace quarl::videos
