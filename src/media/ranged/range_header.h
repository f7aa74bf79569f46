#pragma once
// Reading a request's Range header, by the two sets of rules the media
// schemes follow: films are lenient about blanks and refuse a start past
// the end (416); recordings take only the strict form and never refuse.
// Whatever does not fit a rule asks for the whole file, so an odd header
// from the page's media player is never an error.

#include <cstdint>
#include <optional>
#include <string_view>

#include "framework/headers.h"

namespace quarl::ranged {

inline constexpr std::uint64_t FILM_SPAN = 4'194'304;
inline constexpr std::uint64_t FILM_WHOLE_LIMIT = 8'388'608;
inline constexpr std::uint64_t RECORDING_OPEN_SPAN = 2'097'152;

// What a request asks of a file.
struct Plan {
  enum class Kind { whole, range, unsatisfiable };
  Kind kind = Kind::whole;
  std::uint64_t first = 0;  // both inclusive; only for a range
  std::uint64_t last = 0;

  bool operator==(const Plan&) const = default;
};

// The first Range header's value, or none when there is none or it holds a
// byte outside printable ASCII other than a tab.
std::optional<std::string_view> range_value(const framework::Headers& headers);

// An optional "+", then one or more ASCII digits, fitting 64 bits.
std::optional<std::uint64_t> number(std::string_view text);

// `value` is the Range header's value (none when the request has none);
// `size` the file's size taken at its open.
Plan film_plan(std::optional<std::string_view> value, std::uint64_t size);
Plan recording_plan(std::optional<std::string_view> value, std::uint64_t size);

}  // namespace quarl::ranged
