#pragma once
// The `geocode_place` command: names a place from its coordinates by the
// answer of a public reverse-geocoding service, passed on whole.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "clock/clock.h"
#include "framework/runtime.h"
#include "json/value.h"
#include "web/geocode/settings.h"

namespace quarl::geocode {

inline constexpr std::string_view UNREACHABLE_TEXT = "OpenStreetMap couldn't be reached.";
inline constexpr std::string_view UNREADABLE_TEXT = "OpenStreetMap's answer couldn't be read.";
inline constexpr std::string_view NOT_JSON_TEXT = "OpenStreetMap's answer wasn't JSON.";

// Checks the place and the zoom before anything is sent, then GETs the
// reverse address with no redirect followed. A status outside 200 to 299 is
// "OpenStreetMap answered {}." without its body read; a body that breaks
// off, times out or passes ANSWER_LIMIT cannot be read; any JSON value is
// the answer. A request under way when `runtime` shuts down ends at once;
// the read is timed by `clock`.
std::expected<json::Value, std::string> geocode_place(const Settings& settings, clock::Clock& clock,
                                                      framework::Runtime& runtime, double lat,
                                                      double lon, std::uint8_t zoom,
                                                      std::string lang);

}  // namespace quarl::geocode
