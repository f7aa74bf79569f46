#pragma once
// A twin of the folder locks for tests: a hold fails with the error it is
// told of (EWOULDBLOCK: another process holds the folder; ENOLCK: the file
// system cannot lock); every other folder is held as the system holds it.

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
  // The error every other hold fails with; 0: none.
  int fail_with = 0;

  files::Result<files::FolderHold> hold(const std::filesystem::path& folder) override {
    if (elsewhere(folder)) return std::unexpected(files::os_error(EWOULDBLOCK));
    if (fail_with != 0) return std::unexpected(files::os_error(fail_with));
    return real_.hold(folder);
  }

 private:
  files::FolderLocks& real_;
};

}  // namespace quarl::testing
