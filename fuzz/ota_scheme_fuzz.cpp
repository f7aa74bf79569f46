// A request's address on the ota scheme through ota::scheme::bundle_path,
// and the bytes as a path through ota::scheme::mime_for.
//
// Properties: an accepted path is the address's own text, from after the
// host and its leading "/" to the query or the end, with nothing decoded;
// it passes ota::safe_relative_path and stays inside the bundle folder
// when joined and normalized; a content type is one of the table's and is
// decided by the last segment alone.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "check.h"
#include "ota/checks.h"
#include "ota/scheme.h"

namespace {

using quarl::fuzz::require;
namespace scheme = quarl::ota::scheme;

void check_path(std::string_view uri) {
  const auto path = scheme::bundle_path(uri);
  if (!path) return;
  require(quarl::ota::safe_relative_path(*path).has_value(), "an accepted path is a safe one");
  const auto host = uri.find("://");
  require(host != std::string_view::npos, "only an address with a host gives a path");
  // The path is a view into the address itself: nothing was decoded.
  require(path->data() >= uri.data() && path->data() + path->size() <= uri.data() + uri.size(),
          "the path is the address's own text");
  const std::size_t at = static_cast<std::size_t>(path->data() - uri.data());
  const std::string_view after = uri.substr(at + path->size());
  require(after.empty() || after.front() == '?', "the path runs to the query or the end");
  require(at > host + 3 && uri[at - 1] == '/', "the path follows the host and a slash");
  require(path->find('?') == std::string_view::npos, "no query in the path");
  const std::string joined = (std::filesystem::path("/bundle") / *path).lexically_normal();
  require(joined.starts_with("/bundle/"), "the path stays inside the bundle folder");
}

void check_type(std::string_view path) {
  static const std::set<std::string_view> TYPES = {
      "text/javascript",
      "text/css",
      "text/html",
      "application/json",
      "application/wasm",
      "image/svg+xml",
      "image/png",
      "image/jpeg",
      "image/webp",
      "font/ttf",
      "font/woff",
      "font/woff2",
      "application/octet-stream",
  };
  const std::string_view type = scheme::mime_for(path);
  require(TYPES.contains(type), "a content type is one of the table's");
  require(type == scheme::mime_for(path.substr(path.rfind('/') + 1)),
          "only the last segment decides");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = quarl::fuzz::text_of(data, size);
  check_path(bytes);
  check_type(bytes);
  return 0;
}
