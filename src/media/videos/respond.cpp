/*
 * Answers a request for a film by its name. The name is taken from the address, checked and joined
 * to the films folder, and the opened file goes to the ranged code; every other outcome falls
 * through to one 404.
 */
#include "media/videos/respond.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "media/ranged/answer.h"
#include "media/ranged/serve.h"
#include "media/requested_name.h"
#include "media/videos/valid_name.h"

namespace quarl::videos {
namespace {

std::string_view content_type(std::string_view name) {
  // "clip.mp4" gives "mp4". The comparison is case-sensitive, so "clip.MP4" gets the general type.
  const auto dot = name.rfind('.');
  const std::string_view ext =
      dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
  if (ext == "mp4" || ext == "m4v") return "video/mp4";
  if (ext == "mov") return "video/quicktime";
  if (ext == "webm") return "video/webm";
  return "application/octet-stream";
}

}  // namespace

framework::SchemeResponse respond(const std::optional<std::filesystem::path>& films,
                                  files::Files& files, const framework::SchemeRequest& request) {
  const std::string_view name = requested_name(request.uri);
  const std::string_view type = content_type(name);
  // The name is checked before it is joined to the folder, so a separator in it cannot reach the
  // path.
  if (films && valid_name(name)) {
    if (auto film = files.open_input(*films / std::string(name),
                                     {.no_links = true, .regular_only = true})) {
      return ranged::film_answer(request, **film, type);
    }
  }
  return ranged::respond(404, type, {}, {});
}

}  // namespace quarl::videos
