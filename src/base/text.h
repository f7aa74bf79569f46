#pragma once
// Trimming by a set of ASCII bytes, for the formats whose blanks are ASCII
// (HTTP fields, the kernel's files, ranges). Text that people wrote is
// trimmed by Unicode's White_Space instead: unicode::trim.

#include <algorithm>
#include <string_view>

namespace quarl::base {

// The white space of C's isspace in the "C" locale.
inline constexpr std::string_view ASCII_SPACE = " \t\n\v\f\r";

// `s` less the bytes of `blanks` at its start, at its end, or at both; the
// result is always a slice of `s`.
constexpr std::string_view trim_start(std::string_view s, std::string_view blanks = ASCII_SPACE) {
  return s.substr(std::min(s.find_first_not_of(blanks), s.size()));
}
constexpr std::string_view trim_end(std::string_view s, std::string_view blanks = ASCII_SPACE) {
  const auto last = s.find_last_not_of(blanks);
  return s.substr(0, last == std::string_view::npos ? 0 : last + 1);
}
constexpr std::string_view trim(std::string_view s, std::string_view blanks = ASCII_SPACE) {
  return trim_end(trim_start(s, blanks), blanks);
}

}  // namespace quarl::base
