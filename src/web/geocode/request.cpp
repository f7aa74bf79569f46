/*
 * Builds the two variable parts of a reverse-geocoding request, the address and the language
 * header. Both reduce their input to a small set of characters: coordinates become plain decimals
 * after a range check, and the language loses whatever is not on a short ASCII list.
 */
#include "web/geocode/request.h"

#include <charconv>
#include <cmath>

#include "base/ascii.h"
#include "base/text.h"
#include "base/unicode.h"

namespace quarl::geocode {

std::string coordinate_text(double value) {
  if (value == 0) return "0";  // -0 as well
  // Fixed notation at the shortest round-trip precision; the smallest
  // double needs 330 characters.
  char buffer[400];
  // For example, 52.50 becomes "52.5" and 13.0 becomes "13". No terminating zero is written, so
  // `end` alone marks the length.
  auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (error != std::errc()) return "0";
  return std::string(buffer, end);
}

std::expected<std::string, std::string> reverse_url(std::string_view base, double lat, double lon,
                                                    std::uint8_t zoom) {
  // The finite test is needed for NaN, which compares false with 90 and 180 and would pass the
  // range tests alone.
  if (!std::isfinite(lat) || !std::isfinite(lon) || std::fabs(lat) > 90 || std::fabs(lon) > 180) {
    return std::unexpected(std::string(NOT_ON_EARTH_TEXT));
  }
  if (zoom != PRECISE_ZOOM && zoom != ROUGH_ZOOM) {
    return std::unexpected(std::string(NO_SUCH_ZOOM_TEXT));
  }
  return std::string(base) + "reverse?format=jsonv2&lat=" + coordinate_text(lat) +
         "&lon=" + coordinate_text(lon) + "&zoom=" + std::to_string(zoom) + "&addressdetails=1";
}

std::string keep_plain_chars(std::string_view text, std::size_t limit) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size() && out.size() < limit) {
    // next_char moves `i` past a whole character, so a multi-byte one is dropped entire. Kept
    // characters are one byte each, which lets out.size() count them against the limit.
    const char32_t c = unicode::next_char(text, i);
    const bool plain = (c < 0x80 && (ascii::is_alpha(static_cast<int>(c)) ||
                                     ascii::is_digit(static_cast<int>(c)))) ||
                       c == U' ' || c == U',' || c == U'-' || c == U'.' || c == U';' || c == U'=';
    if (plain) out.push_back(static_cast<char>(c));
  }
  return out;
}

std::string language_tag(std::string_view lang) {
  const std::string kept = keep_plain_chars(lang, LANGUAGE_LIMIT);
  const std::string_view trimmed = base::trim(kept, " ");
  return trimmed.empty() ? std::string("en") : std::string(trimmed);
}

}  // namespace quarl::geocode
