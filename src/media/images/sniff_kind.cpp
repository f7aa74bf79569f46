/*
 * Matches leading signature bytes.
 */
#include "media/images/sniff_kind.h"

namespace quarl::images {

std::optional<std::string_view> sniff_kind(std::string_view bytes) {
  using namespace std::string_view_literals;
  if (bytes.starts_with("\xFF\xD8\xFF"sv)) return "jpg";
  if (bytes.starts_with("\x89PNG\r\n\x1A\n"sv)) return "png";
  // The length test comes first because substr(8, 4) throws on fewer than 8 bytes; bytes 4 to 7
  // are not looked at.
  if (bytes.size() >= 12 && bytes.starts_with("RIFF"sv) && bytes.substr(8, 4) == "WEBP"sv)
    return "webp";
  return std::nullopt;
}

}  // namespace quarl::images
