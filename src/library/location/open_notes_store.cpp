#include "library/location/open_notes_store.h"

#include <cerrno>
#include <memory>

#include "base/diag.h"
#include "files/ops.h"
#include "files/files.h"
#include "library/location/launch.h"
#include "process/paths.h"

namespace quarl::library {

std::expected<void, std::string> open_notes_store(const framework::App& app, files::Files& files,
                                                  files::FolderLocks& locks, clock::Clock& clock,
                                                  const LibraryOpener& open) {
  auto data = paths::data_dir(app.path());
  if (!data) return std::unexpected(std::move(data.error()));
  if (auto made = files::ensure_dir(files, *data); !made)
    return std::unexpected(std::move(made.error()));
  files::FolderHold held;
  if (auto hold = locks.hold(*data); hold) {
    held = std::move(*hold);
  } else if (hold.error().code == EWOULDBLOCK) {
    return std::unexpected(std::string(APP_HELD_ELSEWHERE));
  } else {
    // A file system that cannot hold folders still opens the notes.
    diag("the app's data folder cannot be held for this window alone: " + hold.error().text);
  }
  auto library =
      open ? open(*data) : library::open_at_launch(*data, /*move=*/true, files, locks, clock);
  if (!library) return std::unexpected(std::move(library.error()));
  // A second store would leave the commands on the first library while the
  // caller believes the second is in use.
  if (!app.manage(std::make_shared<NotesStore>(std::move(*library), std::move(held)))) {
    return std::unexpected(std::string("the notes store is open already"));
  }
  return {};
}

}  // namespace quarl::library
