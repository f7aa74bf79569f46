#include "web/geocode/settings.h"

#include <algorithm>

#include "base/diag.h"
#include "url/url.h"

namespace quarl::geocode {

namespace {

// It goes into a header: visible ASCII only, and an http(s) address.
bool usable_site(std::string_view site) {
  if (!std::ranges::all_of(site, [](char c) { return c > 0x20 && c < 0x7F; })) return false;
  auto parsed = url::parse(site);
  return parsed && (parsed->scheme == "https" || parsed->scheme == "http");
}

}  // namespace

Settings read_settings(const Environment& env) {
  Settings s;
  if (std::string base = env("QUARL_GEOCODE_BASE"); !base.empty()) {
    if (model_downloads::usable_mirror_address(base)) {
      s.base = std::move(base);
      if (!s.base.ends_with('/')) s.base += '/';
    } else {
      diag(
          "QUARL_GEOCODE_BASE is not an https address (nor http on a loopback host); the "
          "built-in value holds");
    }
  }
  if (std::string site = env("QUARL_SITE"); !site.empty()) {
    if (usable_site(site)) {
      s.site = std::move(site);
    } else {
      diag("QUARL_SITE is not a web address; the built-in value holds");
    }
  }
  return s;
}

std::string user_agent(std::string_view site) {
  std::string agent(AGENT);
  if (!site.empty()) agent += " (" + std::string(site) + ")";
  return agent;
}

}  // namespace quarl::geocode
