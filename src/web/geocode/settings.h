#pragma once
// Where places are named, and the fixed values of that request.
//
// QUARL_GEOCODE_BASE is the base address of a public reverse-geocoding
// service with the "jsonv2" reverse interface, under which "reverse" is
// asked. QUARL_SITE is the product's web site, which the service's usage
// policy wants in the User-Agent; the program has no site, so it is
// empty and the User-Agent names only the product and its version.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/settings.h"

namespace quarl::geocode {

inline constexpr std::string_view BASE = "https://nominatim.openstreetmap.org/";
inline constexpr std::string_view SITE = "";
// The product's name and version towards the service: a fixed text, not
// the application's version.
inline constexpr std::string_view AGENT = "VoradoDi/1.3.0";
// From connecting to the end of the body.
inline constexpr std::chrono::milliseconds TOTAL_TIMEOUT{8'000};
// An answer is read up to this; a place's answer is a few KiB.
inline constexpr std::size_t ANSWER_LIMIT = 8u << 20;

// The managed state of `geocode_place`, read from the environment once,
// when the application starts (setup).
struct Settings {
  std::string base = std::string(BASE);  // ends in "/"
  std::string site = std::string(SITE);  // empty: none
  std::chrono::milliseconds total_timeout = TOTAL_TIMEOUT;
  // One more trusted root (PEM) for the client. Only tests set it.
  std::string extra_root_pem;
};

// The two settings. A base that is neither https nor http on a loopback
// host, or a site that is no http(s) address of visible ASCII, is ignored
// (with a diagnostic naming the setting, not its value) and the built-in
// value holds.
Settings read_settings(const base::Environment& env);

// AGENT, then " (" + site + ")" when there is a site.
std::string user_agent(std::string_view site);

}  // namespace quarl::geocode
