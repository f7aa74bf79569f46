#include "library/location/open_notes_store.h"

#include <cerrno>
#include <memory>

#include "base/diag.h"
#include "json/json.h"
#include "files/ops.h"
#include "files/files.h"
#include "library/location/launch.h"
#include "process/paths.h"

namespace quarl::library {
namespace {

// The files written whole straight into the data folder (the library's
// root, the Notion and Slack stores) and into its ota and jobs folders
// leave their temporary file behind when a kill stops the write, and no
// later write of theirs takes it. Swept as the library's folders are: only
// what is older than a write under way can be.
void sweep_own_temporaries(const framework::App& app, const std::filesystem::path& data,
                           files::Files& files, clock::Clock& clock) {
  const std::int64_t before = clock.now_ms() - STALE_TEMPORARY_MS;
  (void)files::sweep_temporaries(files, data, before, false);
  for (const paths::Resolved& folder : {paths::ota_dir(app.path()), paths::jobs_dir(app.path())}) {
    if (folder) (void)files::sweep_temporaries(files, *folder, before, false);
  }
}

}  // namespace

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
  sweep_own_temporaries(app, *data, files, clock);
  const IndexProgress progress = [app](std::uint64_t indexed, std::uint64_t of) {
    app.emit(std::string(OPENING_EVENT),
             json::to_compact(json::Value(json::Object{{"indexed", indexed}, {"of", of}})));
  };
  auto library = open
                     ? open(*data)
                     : library::open_at_launch(*data, /*move=*/true, files, locks, clock, progress);
  if (!library) return std::unexpected(std::move(library.error()));
  // A second store would leave the commands on the first library while the
  // caller believes the second is in use.
  if (!app.manage(std::make_shared<NotesStore>(std::move(*library), std::move(held)))) {
    return std::unexpected(std::string("the notes store is open already"));
  }
  return {};
}

}  // namespace quarl::library
