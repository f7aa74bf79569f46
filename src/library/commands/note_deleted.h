#pragma once
// What else goes when a note is deleted: the files other subsystems keep
// under the note's id (its recording, its transcription job's files). The
// assembly fills this in from them and registers it as managed state; an
// application that registers none removes the note alone.

#include <functional>
#include <string_view>

#include "framework/app.h"

namespace quarl::library {

struct NoteDeleted {
  // Given the application and the id the page asked to delete: removes
  // them. Called once the library has deleted the note or found none of
  // that id (never when the deletion failed), outside the notes store's
  // mutex. Never fails.
  std::function<void(const framework::App& app, std::string_view id)> remove_kept;
};

}  // namespace quarl::library
