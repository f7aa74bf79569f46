#include "media/videos/film_commands.h"

#include "media/images/store.h"
#include "media/videos/picked.h"
#include "media/videos/save.h"

namespace quarl::videos {

std::expected<videos::KeptVideo, std::string> save_video(files::Files& files, clock::Clock& clock,
                                                         const paths::Resolved& picked,
                                                         const paths::Resolved& films,
                                                         const paths::Resolved& pictures,
                                                         std::string path, std::string poster) {
  if (!picked || !films || !pictures) return std::unexpected(std::string(videos::NOT_KEPT));
  // The poster is a picked picture like any other, kept as save_image keeps
  // one; only whether that worked matters, since the film answers its one
  // sentence for any failure.
  auto store_poster = [&files](const std::filesystem::path& from, const std::filesystem::path& to,
                               const std::filesystem::path& picture) {
    return images::store_file(from, to, picture.string(), files);
  };
  return videos::save_video({.picked = *picked, .videos = *films, .images = *pictures}, path,
                            poster, store_poster, clock, files);
}

std::expected<void, std::string> discard_picked(files::Files& files, clock::Clock& clock,
                                                const paths::Resolved& picked, std::string path) {
  if (!picked) return std::unexpected(picked.error());
  auto removed = videos::remove_picked(*picked, path, files);
  (void)videos::sweep_picked(*picked, clock.now_ms(), files);
  return removed;
}

}  // namespace quarl::videos
