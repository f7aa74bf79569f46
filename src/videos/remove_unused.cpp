/*
 * Deletes the films linked from a note's text that the library no longer uses. The text is scanned
 * for link targets, and only names passing film_name go on, so a path joined to video_dir cannot
 * hold a slash or "..". For each remaining name the library is asked about its use, and the file
 * is removed only on a clear "no".
 */
#include "videos/remove_unused.h"

#include <array>
#include <unordered_set>

#include "files/ops.h"

namespace quarl::videos {

namespace {

// The film names a note may link: the same rule as the names read back
// from the films folder.
bool film_name(std::string_view name) {
  // The last dot splits the name, so "a.b.mp4" has the stem "a.b", which the byte check below
  // refuses for its dot.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view stem = name.substr(0, dot);
  const std::string_view ext = name.substr(dot + 1);
  constexpr std::array<std::string_view, 4> KINDS{"webm", "mp4", "m4v", "mov"};
  bool known = false;
  for (std::string_view k : KINDS) known = known || ext == k;
  if (!known || stem.empty() || stem.size() > 64) return false;
  for (unsigned char c : stem) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_';
    if (!plain) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> named_films(std::string_view body) {
  constexpr std::string_view LINK = "](video/";
  std::vector<std::string> names;
  // These views point into `body`, not into `names`, whose strings may move as the vector grows.
  std::unordered_set<std::string_view> seen;
  std::size_t from = 0;
  for (;;) {
    const std::size_t link_at = body.find(LINK, from);
    if (link_at == std::string_view::npos) break;
    const std::size_t name_at = link_at + LINK.size();
    const std::size_t close_at = body.find(')', name_at);
    if (close_at == std::string_view::npos) break;
    const std::string_view name = body.substr(name_at, close_at - name_at);
    if (film_name(name) && seen.insert(name).second) names.emplace_back(name);
    from = close_at;
  }
  return names;
}

void remove_unused(const std::filesystem::path& video_dir, library::Library& library,
                   std::string_view body, files::Files& files) {
  for (const std::string& name : named_films(body)) {
    auto named = library.image_in_use("(video/" + name + ")");
    // An answer that could not be had counts as "in use" and keeps the film. The removal's result
    // is dropped, so one failure does not stop the rest.
    if (named && !*named) (void)files::remove_if_present(files, video_dir / name);
  }
}

}  // namespace quarl::videos
