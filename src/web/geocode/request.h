#pragma once
// What is asked of the reverse-geocoding service: the address for a place
// and a zoom, and the Accept-Language header for the page's language.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quarl::geocode {

inline constexpr std::string_view NOT_ON_EARTH_TEXT = "That isn't a place on Earth.";
inline constexpr std::string_view NO_SUCH_ZOOM_TEXT = "The map has no such zoom.";
// The page asks at a precise zoom and a rough one, and at no other.
inline constexpr std::uint8_t PRECISE_ZOOM = 15;
inline constexpr std::uint8_t ROUGH_ZOOM = 12;
inline constexpr std::size_t LANGUAGE_LIMIT = 64;

// A coordinate in plain decimal: the fewest digits that read back as the
// same double, never an exponent, no decimal point for a whole number, and
// no "-" before a zero.
std::string coordinate_text(double value);

// base + "reverse?format=jsonv2&lat=…&lon=…&zoom=…&addressdetails=1", or
// the place's sentence (not finite, |lat| > 90, |lon| > 180), checked
// before the zoom's (neither 12 nor 15).
std::expected<std::string, std::string> reverse_url(std::string_view base, double lat, double lon,
                                                    std::uint8_t zoom);

// The first `limit` characters of `text` that are ASCII letters, digits,
// spaces, ",", "-", ".", ";" or "=", in their order.
std::string keep_plain_chars(std::string_view text, std::size_t limit);

// keep_plain_chars(lang, LANGUAGE_LIMIT), trimmed; "en" when nothing is
// left.
std::string language_tag(std::string_view lang);

}  // namespace quarl::geocode
