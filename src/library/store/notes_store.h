#pragma once
// The notes store: the one open library, behind one mutex for the life of
// the process. Every note command holds that mutex for its whole library
// operation, so one body at a time reaches the library; writers take the
// library's write lock inside it, never the other way round.

#include <mutex>
#include <utility>

#include "base/mutex.h"
#include "files/folder_lock.h"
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

}  // namespace quarl::library
