#pragma once
// Opening the library at launch, where the saved root says. The app always
// starts with a library: a chosen folder that cannot be opened (a drive
// unplugged, a folder moved) is stood in for by the app's own folder for
// this run, with a line on standard error, and the saved choice is left as
// it is so the next launch tries the folder again.

#include <expected>
#include <filesystem>
#include <string>

#include "clock/clock.h"
#include "files/files.h"
#include "files/folder_lock.h"
#include "library/store/library.h"
#include "library/location/root.h"

namespace quarl::library {

// Each opening goes through `files` and holds the library's folder through
// `locks`, and tells `progress` how its index is built (IndexProgress).

// The library of the saved root of `data_dir`, falling back to the app's
// own folder; fails only when the app's own folder cannot be opened. With
// `move`, opening the app's own folder finishes the move out of the old
// notes database.
std::expected<Library, std::string> open_at_launch(const std::filesystem::path& data_dir, bool move,
                                                   files::Files& files, files::FolderLocks& locks,
                                                   clock::Clock& clock,
                                                   const IndexProgress& progress = {});

// The app's own library, "<data_dir>/Library", owned; with `move` through
// the one-time move out of the old notes database.
std::expected<Library, std::string> open_app_folder(const std::filesystem::path& data_dir,
                                                    bool move, files::Files& files,
                                                    files::FolderLocks& locks, clock::Clock& clock,
                                                    const IndexProgress& progress = {});

// A new library over `root`, which does not touch the open one or the saved
// choice: App is the app's own folder (with the move); a Tree cannot be
// opened on this system; a Folder must be an existing folder, and gets a
// library not owned, its index in "<data_dir>/index".
std::expected<Library, std::string> open_folder(const std::filesystem::path& data_dir,
                                                const Root& root, files::Files& files,
                                                files::FolderLocks& locks, clock::Clock& clock,
                                                const IndexProgress& progress = {});

}  // namespace quarl::library
