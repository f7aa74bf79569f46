#pragma once
// The notes store: the one open library, behind one mutex for the life of
// the process. Every note command holds that mutex for its whole library
// operation, so one body at a time reaches the library; writers take the
// library's write lock inside it, never the other way round.

#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "base/mutex.h"
#include "clock/clock.h"
#include "files/files.h"
#include "files/folder_lock.h"
#include "framework/app.h"
#include "library/store/library.h"

namespace quarl::library {

class NotesStore {
 public:
  // `data_hold`: the application's data folder, held for as long as the
  // store lives (the rest of the process).
  explicit NotesStore(library::Library library, files::FolderHold data_hold = {})
      : data_hold_(std::move(data_hold)), library_(std::move(library)) {}

  // The library, held for as long as this lives. Only the library-location
  // code assigns another library through it.
  class Held {
   public:
    library::Library& operator*() const { return *library_; }
    library::Library* operator->() const { return library_; }

   private:
    friend class NotesStore;
    Held(base::Mutex& mutex, library::Library& library) : lock_(mutex), library_(&library) {}
    std::unique_lock<base::Mutex> lock_;
    library::Library* library_;
  };

  // Waits as long as it takes. The analysis cannot follow a hold that
  // leaves the function in the value it answers: the mutex is taken by
  // Held's lock before the library is reached through it.
  Held hold() NO_THREAD_SAFETY_ANALYSIS { return Held(mutex_, library_); }

 private:
  files::FolderHold data_hold_;
  base::Mutex mutex_;
  library::Library library_ GUARDED_BY(mutex_);
};

// Opens the library the app starts with, given the application-data folder
// (which exists by then); a failure is one text.
using LibraryOpener = std::function<std::expected<library::Library, std::string>(
    const std::filesystem::path& data_dir)>;

// Why a start over a data folder another process holds does not open.
inline constexpr std::string_view APP_HELD_ELSEWHERE =
    "Another window of Pellow.md has the library open.";

// The setup step's first act: resolves and creates the application-data
// folder (through `files`, as every opening after it), holds it for this
// process through `locks` (another process that
// holds it fails the start with APP_HELD_ELSEWHERE: a second window that
// could not hand its links to the first), opens the library with `open` (when empty: where the kept
// choice says, else the app's own "Library" folder, finishing the one-time move of the old notes
// into it; library::open_at_launch) and registers the notes store holding it. The first step that
// fails answers its text and registers nothing; the app then does not start, rather than offer an
// empty list that drops what is typed into it.
std::expected<void, std::string> open_notes_store(const framework::App& app, files::Files& files,
                                                  files::FolderLocks& locks, clock::Clock& clock,
                                                  const LibraryOpener& open = {});

}  // namespace quarl::library
