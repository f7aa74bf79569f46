#pragma once
// What a fuzz target does when a property its code promises does not hold:
// say which, and abort, so libFuzzer keeps the input as a finding.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <source_location>
#include <string_view>

namespace quarl::fuzz {

inline void require(bool holds, const char* property,
                    std::source_location where = std::source_location::current()) {
  if (holds) return;
  std::fprintf(stderr, "property failed: %s (%s:%u)\n", property, where.file_name(),
               static_cast<unsigned>(where.line()));
  std::abort();
}

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The code points of `s`, which must be valid UTF-8 (check that first).
inline std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

}  // namespace quarl::fuzz
