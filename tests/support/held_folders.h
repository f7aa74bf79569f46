#pragma once
// A twin of the folder locks for tests: the folders it is told of are held
// by another process; every other folder is held as the system holds it.

#include <cerrno>
#include <filesystem>
#include <functional>

#include "files/folder_lock.h"

namespace quarl::testing {

class HeldFolders final : public files::FolderLocks {
 public:
  explicit HeldFolders(files::FolderLocks& real = files::folder_locks()) : real_(real) {}

  // The folders another process holds.
  std::function<bool(const std::filesystem::path&)> elsewhere = [](const auto&) { return false; };

  files::Result<files::FolderHold> hold(const std::filesystem::path& folder) override {
    if (elsewhere(folder)) return std::unexpected(files::os_error(EWOULDBLOCK));
    return real_.hold(folder);
  }

 private:
  files::FolderLocks& real_;
};

}  // namespace quarl::testing
