#pragma once
// What else goes when a note is deleted: the files other subsystems keep
// under the note's id (its recording, its transcription job's files). The
// assembly fills this in from them, with their folders, and registers it as
// managed state.

#include <functional>
#include <string_view>

namespace quarl::library {

struct NoteDeleted {
  // Given the id the page asked to delete: removes them. Called once the
  // library has deleted the note or found none of that id (never when the
  // deletion failed), outside the notes store's mutex. Never fails.
  std::function<void(std::string_view id)> remove_kept;
};

}  // namespace quarl::library
