#include "config/url.h"

#include <charconv>

#include "url/url.h"

namespace quarl::config {
namespace {

// The port as written after the host, "" when none was: the address parser
// drops a port that is the scheme's default, and an empty one, where the
// configuration keeps what it was given. Only called on an address the
// parser took, with no user information, so the authority is host[:port].
std::optional<std::string_view> written_port(std::string_view text) {
  auto authority = text.substr(text.find("://") + 3);
  authority = authority.substr(0, authority.find_first_of("/?#\\"));
  const auto bracket = authority.rfind(']');  // an IPv6 host holds colons
  const auto colon = authority.find(':', bracket == std::string_view::npos ? 0 : bracket);
  if (colon == std::string_view::npos) return std::nullopt;
  return authority.substr(colon + 1);
}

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
  // The address parser would drop these silently; a configured address has none.
  for (char c : text) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
      return failed("control character or space");
  }
  auto parsed = url::parse(text);
  if (!parsed) return failed(parsed.error());
  if (!parsed->host || parsed->opaque_path || text.find("://") == std::string_view::npos) {
    return failed("no host");
  }
  if (!parsed->username.empty() || !parsed->password.empty() ||
      text.substr(0, text.find_first_of("/?#", text.find("://") + 3)).find('@') !=
          std::string_view::npos) {
    return failed("user information is not allowed");
  }
  Url out;
  out.scheme = parsed->scheme;
  out.host = *parsed->host;
  out.port = parsed->port;
  if (auto digits = written_port(text); digits && !out.port) {
    std::uint16_t port = 0;
    auto [end, ec] = std::from_chars(digits->data(), digits->data() + digits->size(), port);
    if (digits->empty() || ec != std::errc() || end != digits->data() + digits->size()) {
      return failed("invalid port number");
    }
    out.port = port;
  }
  for (const auto& segment : parsed->path) out.path += "/" + segment;
  if (out.path.empty()) out.path = "/";
  if (parsed->query) out.path += "?" + *parsed->query;
  if (parsed->fragment) out.path += "#" + *parsed->fragment;
  return out;
}

}  // namespace quarl::config
