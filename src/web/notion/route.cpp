/*
 * Decides whether a path may be called and builds the address to send. The route rule runs twice,
 * on the path as given and on what follows the base after parsing, because parsing can change what
 * a path means.
 */
#include "web/notion/route.h"

#include "web/notion/settings.h"
#include "url/url.h"

namespace quarl::notion {

namespace {

std::string_view without_leading_slashes(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  return path;
}

}  // namespace

bool check_path(std::string_view path) {
  path = without_leading_slashes(path);
  if (path.find("..") != std::string_view::npos || path.find("://") != std::string_view::npos) {
    return false;
  }
  for (std::string_view route : ROUTES) {
    std::string_view bare = route;
    // For "blocks/" this accepts "blocks" and "blocks/1" but not "blocksx"; "pages" has no slash,
    // so "pagesx" passes too.
    if (bare.ends_with('/')) bare.remove_suffix(1);
    if (path == bare || path.starts_with(route)) return true;
  }
  return false;
}

std::optional<std::string> address(std::string_view base, std::string_view path) {
  if (!check_path(path)) return std::nullopt;
  auto parsed_base = url::parse(base);
  if (!parsed_base || parsed_base->opaque_path) return std::nullopt;
  std::string joined(base);
  joined += without_leading_slashes(path);
  auto parsed = url::parse(joined);
  if (!parsed) return std::nullopt;
  // Comparing the written-back forms compares scheme, user, host, port and
  // the base's path at once.
  const std::string prefix = parsed_base->href();
  // With a base path of "/v1/", "pages/%2e%2e/%2e%2e/x" passes the first check but parses to "/x",
  // which no longer begins with the base.
  std::string sent = parsed->href();
  if (parsed_base->query || parsed_base->fragment || !prefix.ends_with('/') ||
      !sent.starts_with(prefix) || !check_path(std::string_view(sent).substr(prefix.size()))) {
    return std::nullopt;
  }
  return sent;
}

}  // namespace quarl::notion
