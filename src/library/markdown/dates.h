#pragma once
// The dates a note's front matter carries (`created`, `archived`). They are
// always written one way, UTC with milliseconds and "Z"; they are read
// loosely, since other programs write zones, bare dates and long fractions,
// and anything unreadable answers none so the caller can fall back on
// another source for the time.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarl::library::dates {

// Unix milliseconds as "YYYY-MM-DDTHH:MM:SS.mmmZ" on the proleptic Gregorian
// calendar; the year has at least 4 digits (a year before 0 is "-" and its
// digits). Correct for times before 1970 as well.
std::string date_text(std::int64_t ms);

// Reads what date_text writes and the looser forms other programs write:
// a bare date, "T" or a space before the clock, hours with optional minutes
// and seconds, any fraction (cut to milliseconds), "Z" or a numeric zone.
// A day past the month's end counts on into the next month. None for
// anything else, and for a date whose millisecond count does not fit in 64
// bits.
std::optional<std::int64_t> parse_date(std::string_view text);

}  // namespace quarl::library::dates
