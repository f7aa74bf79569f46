#pragma once
// The sweep once per launch, on a thread of its own that nothing waits
// for: the media folders are cleared of the temporary files a killed write
// left, the picked folder of what stayed behind, then, at most
// once a day, the films that no note has named for a week are removed. Its
// memory from one launch to the next is the record ".orphans.json" in the
// films folder. It never reports and never stops the application.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "clock/clock.h"
#include "library/store/library.h"
#include "library/store/notes_store.h"
#include "files/files.h"
#include "framework/path_resolver.h"
#include "process/guards.h"
#include "process/paths.h"

namespace quarl::videos {

inline constexpr const char* SWEEP_THREAD = "quarl-video-sweep";
inline constexpr const char* ORPHANS_FILE = ".orphans.json";
// The sweep runs at most once in this long, and a film unnamed this long
// goes.
inline constexpr std::uint64_t SWEEP_EVERY_MS = 86'400'000;
inline constexpr std::uint64_t UNNAMED_FOR_MS = 604'800'000;

// The folders the sweep clears, as the application resolved them: a folder
// that could not be resolved is passed over.
struct SweptFolders {
  paths::Resolved images;
  paths::Resolved videos;
  paths::Resolved recordings;
  paths::Resolved picked;
};

// The application's own, from its folder resolver.
SweptFolders swept_folders(const framework::PathResolver& paths);

// Removes the whole-file write's temporary files (".<32 hex>.tmp") last
// written more than library::STALE_TEMPORARY_MS before `now_ms` from the
// pictures, films and recordings folders, as the library's opening does in
// its own: a younger one may be a write under way. A folder that cannot be
// resolved or listed, and an entry that cannot be removed, are left.
void sweep_leftovers(const SweptFolders& folders, std::int64_t now_ms, files::Files& files);

// Given the films folder, now in Unix ms and the notes store: lists the
// folder (nothing happens when it cannot be), reads the record (missing or
// unreadable reads as empty) and, unless the last sweep was less than a
// day before now, asks for each film in the folder, under the store's
// mutex for that one query only, whether a note names "(video/<name>)". A
// film unnamed since UNNAMED_FOR_MS or more is removed; the others that are
// unnamed are recorded with when they were first found so, and the record
// is written whole with now as its sweep time. Between films it asks
// `stop`, and once that answers yes it ends at once, leaving the record as
// it was. Answers the films it removed.
std::vector<std::string> sweep_orphans(const std::filesystem::path& videos, std::uint64_t now_ms,
                                       library::NotesStore& store, files::Files& files,
                                       const std::function<bool()>& stop = {});

// What the sweep thread works on. `store` (none: the films are not swept)
// lives as long as `owner` does; the thread holds `owner` until it ends,
// so an application let go while its sweep still runs keeps its store till
// then.
struct SweepWork {
  SweptFolders folders;
  library::NotesStore* store = nullptr;
  std::shared_ptr<const void> owner;
};

// The thread's body: the leftovers' sweep, the picked sweep and then the
// films' sweep, times read from `clock`. `mark` is held until it returns,
// and the films' sweep stops between films once the exit has recorded
// "shutdown" in `marks`.
void sweep_thread(const SweepWork& work, clock::Clock& clock, files::Files& files,
                  guards::Mark mark, guards::Registry& marks);

// Starts the sweep thread, detached, named SWEEP_THREAD (the system keeps
// its first 15 bytes). Its busy mark is taken here, before the thread runs,
// so an exit that comes at once waits for it all the same. A thread that
// cannot be started is let go. `clock`, `files` and `marks` must outlive
// the thread.
void start_sweep(SweepWork work, clock::Clock& clock, files::Files& files,
                 guards::Registry& marks = guards::registry());

}  // namespace quarl::videos
