/*
 * Starts from the built-in settings and lets the environment replace the host alone. The host is
 * checked here because the webhook prefixes are later built by plain joining, where a slash or a
 * space would change the address.
 */
#include "web/slack/settings.h"

#include "base/ascii.h"
#include "base/diag.h"
#include "base/hex.h"

namespace quarl::slack {

namespace {

bool alnum(char c) { return ascii::is_alpha(c) || ascii::is_digit(c); }

bool digits(std::string_view s) {
  if (s.empty() || s.size() > 5) return false;
  for (char c : s)
    if (!ascii::is_digit(c)) return false;
  return true;
}

}  // namespace

bool usable_host(std::string_view host) {
  std::string_view name = host;
  // Brackets are handled first, since the colons inside an IPv6 address would be taken for the
  // port's. "[::1]:8443" gives the name "::1" and the rest ":8443".
  if (host.starts_with('[')) {
    auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    name = host.substr(1, close - 1);
    for (char c : name)
      if (!(base::is_hex_digit(c) || c == ':' || c == '.')) return false;
    std::string_view after = host.substr(close + 1);
    return !name.empty() && (after.empty() || (after.starts_with(':') && digits(after.substr(1))));
  }
  if (auto colon = host.find(':'); colon != std::string_view::npos) {
    if (!digits(host.substr(colon + 1))) return false;
    name = host.substr(0, colon);
  }
  if (name.empty()) return false;
  for (char c : name)
    if (!(alnum(c) || c == '.' || c == '-')) return false;
  return true;
}

Settings read_settings(const base::Environment& env) {
  Settings s;
  std::string host = env("QUARL_SLACK_HOST");
  // An unset or empty variable keeps the default without a diagnostic.
  if (host.empty()) return s;
  if (usable_host(host)) {
    s.host = std::move(host);
  } else {
    diag("QUARL_SLACK_HOST is not a host name (with an optional port); the built-in value holds");
  }
  return s;
}

}  // namespace quarl::slack
