#pragma once
// What the note commands ask of the subsystems beside the library, filled
// here from them: the media files' calls (library::NoteMedia) and what goes
// with a deleted note (library::NoteDeleted). The setup registers both with
// the notes store, and the tests' applications go through the same
// function, so every application's note commands reach the same parts.

#include <filesystem>
#include <optional>

#include "files/files.h"
#include "framework/app.h"
#include "library/commands/note_deleted.h"
#include "library/commands/note_media.h"

namespace quarl::app {

// images::remove_unused and videos::remove_unused for a deleted note,
// images::put_named for a picture from sync, recordings::keep for a
// recording and images::valid_name for a picture's name; each over `files`.
library::NoteMedia note_media(files::Files& files);

// recording_commands::remove_note_files over `files`, with the
// recordings and jobs folders (none: one that could not be resolved).
library::NoteDeleted note_deleted(files::Files& files,
                                  std::optional<std::filesystem::path> recordings_dir,
                                  std::optional<std::filesystem::path> jobs_dir);

// Registers both with `app`, with the application's own folders. A state of either type registered
// before stays (the registry keeps the first), so a test can put its own in first.
void manage_note_parts(const framework::App& app, files::Files& files);

}  // namespace quarl::app
