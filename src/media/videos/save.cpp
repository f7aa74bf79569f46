#include "media/videos/save.h"

#include <optional>

#include "files/ops.h"
#include "base/uuid.h"
#include "media/videos/kinds.h"
#include "media/videos/picked.h"

namespace quarl::videos {

namespace fs = std::filesystem;

namespace {

// The film checked and moved into the films folder: its new name, or none.
std::optional<std::string> move_film(const FilmFolders& folders, const fs::path& film,
                                     files::Files& files) {
  const auto source = check_picked(folders.picked, film, files);
  if (!source) return std::nullopt;
  std::string extension = source->extension().string();
  if (!extension.empty()) extension.erase(0, 1);  // the dot
  const auto kind = film_kind(extension);
  if (!kind) return std::nullopt;
  auto head = files.read_head(*source, HEAD_BYTES);
  if (!head || head->bytes.empty() || !kind_holds(*kind, head->bytes)) return std::nullopt;
  if (!files::make_dirs(files, folders.videos)) return std::nullopt;

  std::string name = uuid::hyphenated(uuid::new_v4()) + "." + *kind;
  if (!move_or_copy(*source, folders.videos / name, files)) return std::nullopt;
  return name;
}

}  // namespace

bool move_or_copy(const fs::path& from, const fs::path& to, files::Files& files) {
  if (files.rename(from, to)) {
    // Both folders are flushed before the answer: after a power cut the
    // film must not stand back among the picked files, which the launch
    // sweep deletes once they are old. Only the films folder's flush
    // decides: a picked name that came back is a copy that sweep takes.
    const bool kept = files.sync(to.parent_path()).has_value();
    (void)files.sync(from.parent_path());
    return kept;
  }
  // The copy is flushed, file and folder, before the picked file goes.
  if (!files::copy_new(files, from, to)) return false;
  (void)files::remove_if_present(files, from);
  return true;
}

std::expected<KeptVideo, std::string> save_video(const FilmFolders& folders, const fs::path& film,
                                                 const fs::path& poster,
                                                 const StorePoster& store_poster,
                                                 clock::Clock& clock, files::Files& files) {
  std::expected<KeptVideo, std::string> outcome = std::unexpected(std::string(NOT_KEPT));
  auto stored = store_poster(folders.picked, folders.images, poster);
  if (!stored) {
    (void)remove_picked(folders.picked, film, files);
    (void)remove_picked(folders.picked, poster, files);
  } else if (auto name = move_film(folders, film, files)) {
    outcome = KeptVideo{std::move(*name), std::move(*stored)};
  } else {
    // Neither a half-kept film nor an orphan poster stays behind.
    (void)files::remove_if_present(files, folders.images / *stored);
    (void)remove_picked(folders.picked, film, files);
    (void)remove_picked(folders.picked, poster, files);
  }
  (void)sweep_picked(folders.picked, clock.now_ms(), files);
  return outcome;
}

}  // namespace quarl::videos
