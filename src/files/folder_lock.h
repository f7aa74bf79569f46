#pragma once
// A folder held by one process at a time: the library's meta folder and the
// application's data folder, so that two windows of the app never save
// over one library at once (both would pass the same revision and one text
// would be lost). The hold is the system's exclusive flock on the folder,
// which the system lets go when the process ends, however it ends.
//
// Inside one process a folder is held once and shared: a second hold of the
// same folder (two libraries over one folder while notes are moved between
// them) answers the first one's.

#include <filesystem>
#include <memory>

#include "files/error.h"
#include "files/files.h"

namespace quarl::files {

// Held while any copy of it lives.
using FolderHold = std::shared_ptr<const void>;

class FolderLocks {
 public:
  virtual ~FolderLocks() = default;
  // Holds the existing folder `folder` for this process, without waiting:
  // EWOULDBLOCK when another process holds it, the system's error when the
  // folder cannot be opened.
  virtual Result<FolderHold> hold(const std::filesystem::path& folder) = 0;
};

// The system's, one for the process and never destroyed.
FolderLocks& folder_locks();

// Whether another process holds `folder` now; a folder that is not there,
// or cannot be opened, is held by nobody. Nothing is kept held.
bool held_elsewhere(FolderLocks& locks, const std::filesystem::path& folder);

}  // namespace quarl::files
