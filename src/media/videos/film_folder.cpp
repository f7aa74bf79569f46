/*
 * Resolves the films folder on demand under a lock: a failure is tried again at the next call, a
 * success is never resolved again.
 */
#include "media/videos/film_folder.h"

#include "process/paths.h"

namespace quarl::videos {

std::optional<std::filesystem::path> FilmFolder::get(const framework::PathResolver& paths) {
  std::lock_guard lock(mutex_);
  if (!held_) {
    if (auto resolved = paths::video_dir(paths)) held_ = std::move(*resolved);
  }
  return held_;
}

}  // namespace quarl::videos
