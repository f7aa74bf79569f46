// A file name through videos::valid_name, and a file's first bytes through
// the film kinds' test for each extension (the extension's case picked by
// the first byte).
//
// Properties: an accepted name is one file name in the films folder: a
// stem of 1 to 64 ASCII letters, digits, "-" and "_", one dot, and a
// lower-case film extension, so it holds no separator, no second dot and
// nothing outside ASCII; a film kind is named by its extension in any case
// and is always lower case; a head passes its kind's test only with the
// bytes the test needs, and no byte after the eighth changes it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "media/videos/kinds.h"
#include "media/videos/valid_name.h"

namespace {

using namespace quarl;
using fuzz::require;

bool stem_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

void check_name(std::string_view name) {
  if (!videos::valid_name(name)) return;
  const std::size_t dot = name.find('.');
  require(dot != std::string_view::npos && dot == name.rfind('.'), "a name has one dot");
  require(dot >= 1 && dot <= 64, "a stem has 1 to 64 bytes");
  for (unsigned char c : name.substr(0, dot)) require(stem_byte(c), "a stem byte is allowed");
  const std::string_view ext = name.substr(dot + 1);
  require(ext == "webm" || ext == "mp4" || ext == "m4v" || ext == "mov",
          "a name ends in a lower-case film extension");
}

void check_head(std::string_view head, bool upper) {
  for (std::string ext : {"mov", "webm", "mp4", "m4v"}) {
    const std::string lower = ext;
    if (upper) {
      for (char& c : ext) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
    }
    const auto kind = videos::film_kind(ext);
    require(kind == lower, "a film extension in any case names its lower-case kind");
    const bool holds = videos::kind_holds(*kind, head);
    if (holds)
      require(head.size() >= (*kind == "webm" ? 4u : 8u), "a kind holds only with its bytes");
    require(holds == videos::kind_holds(*kind, head.substr(0, 8)),
            "no byte after the eighth changes the test");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::text_of(data, size);
  check_name(bytes);
  check_head(bytes, size > 0 && (data[0] & 1) != 0);
  return 0;
}
