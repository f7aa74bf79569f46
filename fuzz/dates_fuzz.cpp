// A front matter date through dates::parse_date, and a millisecond count
// through dates::date_text.
//
// Properties (overflow is caught by UBSan): every time from year 0 on that
// parse_date answers reads back from date_text to the same milliseconds;
// and the text of any time from year 0 on reads back to that time.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "check.h"
#include "library/markdown/dates.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarl::library;
  using quarl::fuzz::require;
  // Hours and zones add up unchecked, so a date of year 0 or later can
  // answer a time before it, whose text ("-0001-...") is not read.
  if (auto ms = dates::parse_date(quarl::fuzz::text_of(data, size))) {
    const std::string text = dates::date_text(*ms);
    if (!text.starts_with('-')) {
      require(dates::parse_date(text) == ms, "an answered time reads back from its text");
    }
  }
  if (size >= sizeof(std::int64_t)) {
    std::int64_t ms = 0;
    std::memcpy(&ms, data, sizeof ms);
    const std::string text = dates::date_text(ms);
    if (!text.starts_with('-')) {
      require(dates::parse_date(text) == ms, "the text of a time reads back to it");
    }
  }
  return 0;
}
