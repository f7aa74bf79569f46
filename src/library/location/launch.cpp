/*
 * Opens a library for a root and turns each failure into one text. At launch the saved root is
 * read first: the app's own folder is opened directly, while a chosen one goes through
 * open_folder, and its failure leads back to the app's own folder after a diagnostic line.
 * open_folder has no such fallback, so a switch of folders that calls it learns of the failure.
 */
#include "library/location/launch.h"

#include "base/diag.h"
#include "files/files.h"
#include "library/location/move_in.h"
#include "library/location/root_file.h"
#include "library/location/root_index.h"

namespace quarl::library {
namespace fs = std::filesystem;

std::expected<Library, std::string> open_app_folder(const fs::path& data_dir, bool move,
                                                    files::Files& files, files::FolderLocks& locks,
                                                    clock::Clock& clock,
                                                    const IndexProgress& progress) {
  const fs::path root = app_folder(data_dir);
  // With the move, opening the folder and bringing in the old notes are one call, which answers
  // the library itself.
  if (move) return open_and_move_in(root, data_dir, files, locks, clock, progress);
  auto library = Library::open(root, files, locks, clock::borrowed(clock), progress);
  if (!library) return std::unexpected(library.error().text());
  return std::move(*library);
}

std::expected<Library, std::string> open_folder(const fs::path& data_dir, const Root& root,
                                                files::Files& files, files::FolderLocks& locks,
                                                clock::Clock& clock,
                                                const IndexProgress& progress) {
  // The move is always asked for here, unlike at launch, where the caller decides.
  if (std::holds_alternative<root::App>(root))
    return open_app_folder(data_dir, true, files, locks, clock, progress);
  if (std::holds_alternative<root::Tree>(root)) {
    return std::unexpected(std::string("a folder chosen on an Android phone"));
  }
  const fs::path& folder = std::get<root::Folder>(root).path;
  // Looked at before the vault is created over it, so a folder that is gone, or a path that names
  // a file, is refused with a plain text.
  auto st = files.stat(folder);
  if (!st || st->kind != files::Kind::folder) {
    return std::unexpected(path_text(folder) + " is not there");
  }

  auto vault = FsVault::create(folder, files, PlaceholderWait{.clock = clock::borrowed(clock)});
  if (!vault) return std::unexpected(path_text(folder) + ": " + vault.error().text);
  // The false marks the library as not owned, which root_info later reads as the chosen folder
  // being reachable.
  auto library = Library::open_at(std::move(*vault), index_path(data_dir, root), false, locks,
                                  clock::borrowed(clock), {}, progress);
  if (!library) return std::unexpected(library.error().text());
  return std::move(*library);
}

std::expected<Library, std::string> open_at_launch(const fs::path& data_dir, bool move,
                                                   files::Files& files, files::FolderLocks& locks,
                                                   clock::Clock& clock,
                                                   const IndexProgress& progress) {
  const Root root = root::load(data_dir, files);
  if (std::holds_alternative<root::App>(root))
    return open_app_folder(data_dir, move, files, locks, clock, progress);
  auto chosen = open_folder(data_dir, root, files, locks, clock, progress);
  if (chosen) return chosen;
  // Nothing is saved on this path, so the failed choice is still the one read at the next launch.
  diag("the library's folder could not be opened, so the app's own is, until it can be: " +
       chosen.error());
  return open_app_folder(data_dir, move, files, locks, clock, progress);
}

}  // namespace quarl::library
