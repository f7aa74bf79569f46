#include "media/images/remove_unused.h"

#include <unordered_set>

#include "files/ops.h"
#include "media/images/valid_name.h"

namespace quarl::images {

namespace {

constexpr auto NONE = std::string_view::npos;

// Where a marker next stands in a body, for a scan whose positions never
// go back: the last answer is kept while it still lies ahead, and after a
// search that found nothing none is made again, so each marker's searches
// walk the body once between them.
class NextMarker {
 public:
  NextMarker(std::string_view body, std::string_view marker) : body_(body), marker_(marker) {}

  std::size_t at_or_after(std::size_t from) {
    if (!searched_ || from < searched_from_ || (found_ != NONE && found_ < from)) {
      searched_ = true;
      searched_from_ = from;
      found_ = body_.find(marker_, from);
    }
    return found_;
  }

 private:
  std::string_view body_;
  std::string_view marker_;
  bool searched_ = false;
  std::size_t searched_from_ = 0;
  std::size_t found_ = NONE;
};

}  // namespace

std::vector<std::string> named_pictures(std::string_view body) {
  constexpr std::string_view OPEN = "![";
  constexpr std::string_view LINK = "](image/";
  NextMarker open(body, OPEN);
  NextMarker link(body, LINK);
  NextMarker bracket(body, "]");
  NextMarker close(body, ")");

  std::vector<std::string> names;
  std::unordered_set<std::string_view> seen;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = open.at_or_after(from);
    if (at == NONE) break;
    const std::size_t link_at = link.at_or_after(at);
    // No picture link after this "![" is none after any later one either.
    if (link_at == NONE) break;
    if (bracket.at_or_after(at + OPEN.size()) < link_at) {
      // The caption would hold a "]": this "![" opens no picture link.
      from = at + 1;
      continue;
    }
    const std::size_t name_at = link_at + LINK.size();
    const std::size_t close_at = close.at_or_after(name_at);
    // Every later "![" meets this picture link or one after it, and no ")"
    // follows any of them.
    if (close_at == NONE) break;
    const std::string_view name = body.substr(name_at, close_at - name_at);
    if (valid_name(name) && seen.insert(name).second) names.emplace_back(name);
    from = close_at;
  }
  return names;
}

void remove_unused(const std::filesystem::path& images_dir, library::Library& library,
                   std::string_view body, files::Files& files) {
  for (const std::string& name : named_pictures(body)) {
    auto named = library.image_in_use("(image/" + name + ")");
    if (named && !*named) (void)files::remove_if_present(files, images_dir / name);
  }
}

}  // namespace quarl::images
