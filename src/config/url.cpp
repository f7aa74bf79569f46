#include "config/url.h"

#include <charconv>

namespace quarl::config {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string Url::text() const {
  std::string s = scheme + "://" + host;
  if (port) s += ":" + std::to_string(*port);
  return s + path;
}

std::expected<Url, std::string> parse_url(std::string_view text) {
  auto failed = [&](std::string_view why) {
    return std::unexpected("invalid URL \"" + std::string(text) + "\": " + std::string(why));
  };
  for (char c : text) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return failed("control character or space");
  }
  auto sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0 || !is_alpha(text[0])) return failed("no scheme");
  Url url;
  for (char c : text.substr(0, sep)) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return failed("bad scheme");
    url.scheme += lower(c);
  }
  auto rest = text.substr(sep + 3);
  auto slash = rest.find('/');
  auto authority = rest.substr(0, slash);
  url.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (authority.find('@') != std::string_view::npos) return failed("user information is not allowed");
  auto colon = authority.rfind(':');
  auto host = authority.substr(0, colon);
  if (colon != std::string_view::npos) {
    auto digits = authority.substr(colon + 1);
    std::uint16_t port = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
      return failed("invalid port number");
    }
    url.port = port;
  }
  if (host.empty()) return failed("empty host");
  for (char c : host) {
    if (!is_alpha(c) && !is_digit(c) && c != '-' && c != '.') return failed("bad host");
    url.host += lower(c);
  }
  return url;
}

}  // namespace quarl::config
