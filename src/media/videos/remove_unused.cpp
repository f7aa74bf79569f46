/*
 * Finds the films a note body links and deletes those no longer in use. The scan gathers checked,
 * distinct names first; each then costs one library query and at most one removal.
 */
#include "media/videos/remove_unused.h"

#include <array>
#include <unordered_set>

#include "files/ops.h"
#include "media/videos/valid_name.h"

namespace quarl::videos {

namespace {}  // namespace

std::vector<std::string> named_films(std::string_view body) {
  constexpr std::string_view LINK = "](video/";
  std::vector<std::string> names;
  // The views point into the body, which outlives this set, so names are compared without copying
  // them.
  std::unordered_set<std::string_view> seen;
  std::size_t from = 0;
  for (;;) {
    const std::size_t link_at = body.find(LINK, from);
    if (link_at == std::string_view::npos) break;
    const std::size_t name_at = link_at + LINK.size();
    const std::size_t close_at = body.find(')', name_at);
    if (close_at == std::string_view::npos) break;
    const std::string_view name = body.substr(name_at, close_at - name_at);
    if (valid_name(name) && seen.insert(name).second) names.emplace_back(name);
    from = close_at;
  }
  return names;
}

void remove_unused(const std::filesystem::path& video_dir, library::Library& library,
                   std::string_view body, files::Files& files) {
  for (const std::string& name : named_films(body)) {
    // An error and a yes both keep the film: removal needs a query that succeeded and answered
    // false.
    auto named = library.image_in_use("(video/" + name + ")");
    if (named && !*named) (void)files::remove_if_present(files, video_dir / name);
  }
}

}  // namespace quarl::videos
