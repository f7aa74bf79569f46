#include "media/videos/film_commands.h"

#include "media/images/store.h"
#include "process/paths.h"
#include "media/videos/picked.h"
#include "media/videos/save.h"

namespace quarl::videos {

namespace {

// The poster is a picked picture like any other, kept as save_image keeps
// one; only whether that worked matters, since the film answers its one
// sentence for any failure.
std::expected<std::string, std::string> store_poster(const std::filesystem::path& picked,
                                                     const std::filesystem::path& images,
                                                     const std::filesystem::path& poster) {
  return images::store_file(picked, images, poster.string());
}

}  // namespace

std::expected<videos::KeptVideo, std::string> save_video(const framework::App& app,
                                                         std::string path, std::string poster) {
  auto picked = paths::picked_dir(app.path());
  auto films = paths::video_dir(app.path());
  auto images = paths::images_dir(app.path());
  if (!picked || !films || !images) return std::unexpected(std::string(videos::NOT_KEPT));
  return videos::save_video({.picked = *picked, .videos = *films, .images = *images}, path, poster,
                            store_poster);
}

std::expected<void, std::string> discard_picked(const framework::App& app, std::string path) {
  auto picked = paths::picked_dir(app.path());
  if (!picked) return std::unexpected(std::move(picked.error()));
  auto removed = videos::remove_picked(*picked, path);
  (void)videos::sweep_picked(*picked, clock::system().now_ms());
  return removed;
}

}  // namespace quarl::videos
