#include "media/videos/respond.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "process/paths.h"
#include "media/ranged/answer.h"
#include "media/ranged/read_file.h"
#include "media/ranged/serve.h"
#include "media/requested_name.h"
#include "media/videos/valid_name.h"

namespace quarl::videos {
namespace {

// The films folder, held once resolved. One per application, not per
// process: every application has its own data folder.
class FilmFolder {
 public:
  std::optional<std::filesystem::path> get(const framework::App& app) {
    std::lock_guard lock(mutex_);
    if (!held_) {
      if (auto resolved = paths::video_dir(app.path())) held_ = std::move(*resolved);
    }
    return held_;
  }

 private:
  std::mutex mutex_;
  std::optional<std::filesystem::path> held_;
};

FilmFolder& film_folder(const framework::App& app) {
  if (auto* held = app.state<FilmFolder>()) return *held;
  app.manage(std::make_shared<FilmFolder>());  // the first one managed wins
  return *app.state<FilmFolder>();
}

std::string_view content_type(std::string_view name) {
  const auto dot = name.rfind('.');
  const std::string_view ext =
      dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
  if (ext == "mp4" || ext == "m4v") return "video/mp4";
  if (ext == "mov") return "video/quicktime";
  if (ext == "webm") return "video/webm";
  return "application/octet-stream";
}

}  // namespace

framework::SchemeResponse respond(const framework::App& app,
                                  const framework::SchemeRequest& request) {
  const std::string_view name = requested_name(request.uri);
  const std::string_view type = content_type(name);
  const auto folder = film_folder(app).get(app);
  if (folder && valid_name(name)) {
    if (auto film = ranged::opener(app).open_input(*folder / std::string(name),
                                                   {.no_links = true, .regular_only = true})) {
      return ranged::film_answer(request, **film, type);
    }
  }
  return ranged::respond(404, type, {}, {});
}

}  // namespace quarl::videos
