#include "commands/film_commands.h"

#include <cstdint>

#include "ascii.h"
#include "files/ops.h"
#include "paths.h"
#include "uuid.h"
#include "videos/picked.h"
#include "videos/save.h"

namespace quarl::commands {

namespace {

constexpr std::uint64_t POSTER_MAX_BYTES = 26'214'400;

// The poster is a picked picture like any other: a regular file directly in
// the picked folder with a picture's extension and 1 to 25 MiB, moved into
// the pictures folder under a new name ("jpeg" kept as "jpg"). Only whether
// it worked matters here; the film's one sentence is answered for any
// failure.
std::expected<std::string, std::string> store_poster(const std::filesystem::path& picked,
                                                     const std::filesystem::path& images,
                                                     const std::filesystem::path& poster) {
  const std::unexpected<std::string> refused(std::string("That picture could not be added."));
  files::Files& files = files::system();
  const auto source = videos::check_picked(picked, poster, files);
  if (!source) return refused;
  std::string extension = source->extension().string();
  for (char& c : extension) c = ascii::to_lower(c);
  if (extension == ".jpeg") extension = ".jpg";
  if (extension != ".jpg" && extension != ".png" && extension != ".webp") return refused;
  auto st = files.stat(*source);
  if (!st || st->size == 0 || st->size > POSTER_MAX_BYTES) return refused;
  if (!files::make_dirs(files, images)) return refused;
  std::string name = uuid::hyphenated(uuid::new_v4()) + extension;
  if (!videos::move_or_copy(*source, images / name, files)) return refused;
  return name;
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

}  // namespace quarl::commands
