/*
 * Lowers the text after the last dot in a path's last component and looks it up in a fixed table
 * by linear scan, front to back. No dot and no match both end in the generic binary type.
 */
#include "framework/mime_type.h"

#include <array>
#include <string>
#include <utility>

namespace quarl::framework {

std::string_view mime_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> TYPES{{
      {"html", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"wasm", "application/wasm"},
      {"txt", "text/plain"},
      {"md", "text/markdown"},
  }};
  auto slash = path.rfind('/');
  // Folders go first so that a dot in a folder name does not count: "v1.2/readme" leaves "readme",
  // which has no extension.
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  // The table's keys are lower case, so "PNG" has to become "png" to match; other bytes stay as
  // they are.
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (auto& [e, type] : TYPES) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

}  // namespace quarl::framework
