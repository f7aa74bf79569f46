/*
 * Answers requests for files of the claimed bundle. serve turns the address into a relative path,
 * copies the claimed folder out of the shared state, reads the file and wraps it with respond,
 * which also builds the refusals. The claim is the only shared state used, and claimed_lock guards
 * it.
 */
#include "ota/scheme.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>

#include "base/mutex.h"
#include "ota/checks.h"
#include "ota/state.h"
#include "files/ops.h"

namespace quarl::ota::scheme {

namespace {

constexpr std::string_view TEXT = "text/plain";

// The path of an address "<scheme>://<host><path>?<query>", as sent: the
// part after the host, up to the query.
std::string_view uri_path(std::string_view uri) {
  const auto scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos) return {};
  std::string_view rest = uri.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find('?'));
  const auto path_start = rest.find('/');
  if (path_start == std::string_view::npos) return {};
  return rest.substr(path_start);
}

}  // namespace

std::optional<std::string_view> bundle_path(std::string_view uri) {
  std::string_view path = uri_path(uri);
  path.remove_prefix(std::min(path.find_first_not_of('/'), path.size()));
  return safe_relative_path(path);
}

framework::SchemeResponse respond(int status, std::string_view content_type, std::string body) {
  framework::SchemeResponse out{.status = status};
  out.headers.add("Content-Type", std::string(content_type));
  out.headers.add("Access-Control-Allow-Origin", "*");
  out.headers.add("Cache-Control", "no-store");
  out.body = std::move(body);
  return out;
}

std::string_view mime_for(std::string_view path) {
  // Without a "/" rfind gives npos, and adding 1 wraps to 0, so the whole path is the segment.
  // Cutting here keeps a dot in a folder name, as in "v1.2/data", from counting as an extension.
  const std::string_view segment = path.substr(path.rfind('/') + 1);
  const auto dot = segment.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  const std::string_view extension = segment.substr(dot + 1);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> TYPES{{
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"html", "text/html"},
      {"json", "application/json"},
      {"wasm", "application/wasm"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"webp", "image/webp"},
      {"ttf", "font/ttf"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
  }};
  // The comparison is case-sensitive: "logo.PNG" falls through to the default type.
  for (const auto& [ext, type] : TYPES) {
    if (ext == extension) return type;
  }
  return "application/octet-stream";
}

framework::SchemeResponse serve(OtaState* state, const framework::SchemeRequest& request,
                                files::Files& files) {
  // Checked before any join: nothing that leaves the bundle folder gets
  // further than this.
  const auto relative = bundle_path(request.uri);
  if (!relative) return respond(400, TEXT, "bad path");

  if (state == nullptr) return respond(503, TEXT, "");

  std::filesystem::path folder;
  {
    // Held just long enough to copy the folder, so a slow file read never blocks a new claim; a
    // request already past this point goes on reading from the folder it copied.
    base::MutexLock held(state->claimed_lock);
    if (!state->claimed) return respond(404, TEXT, "no bundle claimed");
    folder = state->claimed->folder;
  }
  // A link in the bundle is no file of it.
  auto bytes = files::read_own(files, folder / *relative);
  if (!bytes) return respond(404, TEXT, "not in this bundle");
  return respond(200, mime_for(*relative), std::move(*bytes));
}

}  // namespace quarl::ota::scheme
