/*
 * Maps a page address to an exact key of the asset table by stripping the origin, then query and
 * fragment, and percent-decoding the rest.
 */
#include "framework/webkit/page_scheme.h"

#include <string>

#include "framework/mime_type.h"
#include "url/percent.h"

namespace quarl::framework::webkit {

SchemeResponse serve_page(const Assets& assets, const SchemeRequest& request) {
  if (request.method != "GET" && request.method != "HEAD") return SchemeResponse{.status = 405};
  std::string_view rest = request.uri;
  constexpr std::string_view base = "quarl://localhost";
  if (!rest.starts_with(base)) return SchemeResponse{.status = 404};
  rest.remove_prefix(base.size());
  // Cut before decoding, so an escaped "%3F" stays part of the file name.
  rest = rest.substr(0, rest.find_first_of("?#"));
  auto path = url::percent_decode_strict(rest);
  if (!path) return SchemeResponse{.status = 404};
  if (path->empty() || path->back() == '/') *path += "index.html";
  if (path->front() != '/') return SchemeResponse{.status = 404};

  auto bytes = assets.get(*path);
  if (!bytes) return SchemeResponse{.status = 404};
  SchemeResponse r{.status = 200};
  r.headers.add("Content-Type", std::string(mime_type_for(*path)));
  r.headers.add("Content-Length", std::to_string(bytes->size()));
  // HEAD keeps the length a GET would have.
  if (request.method == "GET") r.body = std::move(*bytes);
  return r;
}

}  // namespace quarl::framework::webkit
