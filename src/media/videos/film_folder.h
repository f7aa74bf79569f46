#pragma once
// The films folder as the vid scheme holds it: resolved until that succeeds
// once, then kept. One per application, not per process: every application
// has its own data folder.

#include <filesystem>
#include <mutex>
#include <optional>

#include "framework/path_resolver.h"

namespace quarl::videos {

class FilmFolder {
 public:
  // The folder once `paths` has resolved it; none while it cannot.
  std::optional<std::filesystem::path> get(const framework::PathResolver& paths);

 private:
  std::mutex mutex_;
  std::optional<std::filesystem::path> held_;  // guarded by mutex_
};

}  // namespace quarl::videos
