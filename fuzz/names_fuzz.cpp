// A note's body through title_of, and its title (and the raw text) through
// names::safe_stem.
//
// Properties: a title is one trimmed line; a stem is valid UTF-8, never
// empty, at most MAX_STEM characters, with no "__", none of the characters
// a file system refuses (controls, " # * / : < > ? [ \ ] ^ |), no leading or
// trailing dot and no white space at either end.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "library/markdown/names.h"
#include "base/unicode.h"

namespace {

using namespace quarl;
using fuzz::char_count;
using fuzz::require;

bool refused(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  return std::u32string_view(U"\"#*/:<>?[\\]^|").find(c) != std::u32string_view::npos;
}

// Decodes valid UTF-8.
std::u32string decode(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = len == 1 ? b : b & (0x7F >> len);
    for (int k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out += c;
    i += static_cast<std::size_t>(len);
  }
  return out;
}

void check_stem(const std::string& stem) {
  require(unicode::valid_utf8(stem), "a stem is valid UTF-8");
  require(!stem.empty(), "a stem is never empty");
  require(char_count(stem) <= library::names::MAX_STEM, "a stem has at most MAX_STEM characters");
  require(stem.find("__") == std::string::npos, "a stem has no \"__\"");
  for (char32_t c : decode(stem)) require(!refused(c), "a stem has no refused character");
  require(stem.front() != '.' && stem.back() != '.', "a stem has no leading or trailing dot");
  require(unicode::trim(stem) == stem, "a stem has no white space at its ends");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body = fuzz::text_of(data, size);
  const std::string title = library::title_of(body);
  require(title.find_first_of("\r\n") == std::string::npos, "a title is one line");
  require(unicode::trim(title) == title, "a title is trimmed");
  check_stem(library::names::safe_stem(title));
  check_stem(library::names::safe_stem(body.substr(0, 4096)));
  return 0;
}
