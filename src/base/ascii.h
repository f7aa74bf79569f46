#pragma once
// ASCII character classes, for the formats whose grammar is ASCII (numbers,
// dates, addresses, versions): unlike <cctype>, these never depend on the
// locale and take any char, a negative one (a UTF-8 byte) included.

#include <cstddef>
#include <string>
#include <string_view>

namespace quarl::ascii {

constexpr bool is_digit(int c) { return c >= '0' && c <= '9'; }
constexpr bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr char to_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `a` and `b` are the same but for the case of ASCII letters, as
// HTTP compares header names.
constexpr bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (to_lower(a[i]) != to_lower(b[i])) return false;
  return true;
}

// The text with its ASCII capitals made small, every other byte as it was.
inline std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = to_lower(c);
  return out;
}

}  // namespace quarl::ascii
