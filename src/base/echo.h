#pragma once
// A value that came from outside, as a sentence shows it: whole up to
// ECHO_LIMIT characters, a longer one cut there and ended with "…", so a
// sentence stays a sentence whatever was sent (a 10 MB id, a page of text).

#include <cstddef>
#include <string>
#include <string_view>

namespace quarl::base {

inline constexpr std::size_t ECHO_LIMIT = 200;
inline constexpr std::string_view ECHO_CUT = "\u2026";

// The first ECHO_LIMIT characters of `value` (UTF-8; a byte that is not
// counts as one), or all of it; never cut inside a character.
std::string_view echo_head(std::string_view value);

// echo_head(value), followed by ECHO_CUT when that is not all of it.
std::string echoed(std::string_view value);

}  // namespace quarl::base
