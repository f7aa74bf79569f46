/*
 * Reads the geocoding settings from the environment, falling back to built-in values, and forms
 * the User-Agent from the site.
 */
#include "web/geocode/settings.h"

#include <algorithm>

#include "base/diag.h"
#include "url/base_address.h"
#include "url/url.h"

namespace quarl::geocode {

namespace {

// It goes into a header: visible ASCII only, and an http(s) address.
bool usable_site(std::string_view site) {
  // The raw text is tested because it is what gets stored; a browser-style parser drops tabs and
  // line breaks and would accept them.
  if (!std::ranges::all_of(site, [](char c) { return c > 0x20 && c < 0x7F; })) return false;
  auto parsed = url::parse(site);
  return parsed && (parsed->scheme == "https" || parsed->scheme == "http");
}

}  // namespace

Settings read_settings(const base::Environment& env) {
  Settings s;
  s.base = url::address_setting(env, "QUARL_GEOCODE_BASE", BASE);
  if (!s.base.ends_with('/')) s.base += '/';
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
