/*
 * Answers a picture request by checking the requested name, opening the file under the pictures
 * folder and reading it whole into the body. Each step that fails ends in the same bare 404.
 */
#include "media/images/respond.h"

#include <string>
#include <string_view>

#include "media/images/valid_name.h"
#include "media/ranged/read_file.h"
#include "media/requested_name.h"

namespace quarl::images {
namespace {

std::string_view content_type(std::string_view name) {
  const std::string_view ext = name.substr(name.rfind('.') + 1);
  if (ext == "png") return "image/png";
  if (ext == "webp") return "image/webp";
  return "image/jpeg";  // "jpg" and "jpeg": the name rule admits nothing else
}

framework::SchemeResponse not_found() {
  framework::SchemeResponse out{.status = 404};
  out.headers.add("Access-Control-Allow-Origin", "*");
  return out;
}

}  // namespace

framework::SchemeResponse respond(const paths::Resolved& pictures, files::Files& files,
                                  const framework::SchemeRequest& request) {
  const std::string_view name = requested_name(request.uri);
  // The name must pass before it is joined to the folder: the rule admits no separator and no
  // "..", so the path cannot leave it.
  if (!pictures || !valid_name(name)) return not_found();
  auto file =
      files.open_input(*pictures / std::string(name), {.no_links = true, .regular_only = true});
  if (!file) return not_found();
  // The size comes from the opened file rather than from a second look at the path, so both
  // concern the same file.
  auto bytes = ranged::read_exact(**file, 0, (*file)->stat().size);
  if (!bytes) return not_found();

  framework::SchemeResponse out{.status = 200};
  out.headers.add("Access-Control-Allow-Origin", "*");
  out.headers.add("Content-Type", std::string(content_type(name)));
  out.headers.add("Cache-Control", "public, max-age=31536000, immutable");
  out.headers.add("Content-Length", std::to_string(bytes->size()));
  out.body = std::move(*bytes);
  return out;
}

}  // namespace quarl::images
