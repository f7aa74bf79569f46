/*
 * Carries out the page's note requests against the shared notes store and turns failures into one
 * sentence of text. Most bodies pass a lambda to in_library, which holds the store while it runs;
 * create and update then turn an empty answer into a refusal. Deleting, applying a command and
 * revealing the folder hold the store themselves, because they need several steps under one hold,
 * another error form, or an early release. Storing a synced file never touches the store.
 */
#include "library/commands/note_commands.h"

#include <utility>

#include "base/echo.h"
#include "library/commands/check_recording.h"
#include "library/commands/note_deleted.h"
#include "library/commands/note_media.h"
#include "framework/plugins.h"
#include "files/ops.h"
#include "base/plain_id.h"
#include "library/store/mutations.h"
#include "process/paths.h"

namespace quarl::library::commands {

namespace {

// The frame of a body: the store held for the one library operation, a
// failure turned into its text.
template <class Op>
auto in_library(NotesStore& store, Op&& op) {
  // Held until the function returns, so the result and any error text are built under the same
  // hold. An op must not call another command on this store, which would try to hold it a second
  // time.
  NotesStore::Held library = store.hold();
  auto result = std::forward<Op>(op)(*library);
  using T = typename decltype(result)::value_type;
  if (!result) return Outcome<T>(std::unexpected(result.error().text()));
  return Outcome<T>(std::move(*result));
}

// A library answer of "no such note" turned into the body's refusal.
Outcome<Note> refusing_none(Outcome<std::optional<Note>> answer, const char* refusal) {
  // A library failure keeps its own text; the refusal stands only for a successful but empty
  // answer. The double dereference below goes through the expected, then the optional.
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (!*answer) return std::unexpected(std::string(refusal));
  return std::move(**answer);
}

// Drops the reason a folder could not be resolved, because delete_note treats such a folder as
// nothing to clean up instead of failing.
std::optional<std::filesystem::path> resolved(const paths::Resolved& dir) {
  if (!dir) return std::nullopt;
  return *dir;
}

// The checks of apply_command_mutation, in the order the page is told.
std::optional<std::string> refused_request(const library::ApplyCommandRequest& r) {
  if (!base::plain_id(r.mutation_id) || !base::plain_id(r.note_id)) {
    return "a command mutation needs plain bounded ids";
  }
  if (r.source != "editor" && r.source != "capture")
    return "a command mutation has an unsupported source";
  if (r.kind != "append" && r.kind != "create")
    return "only append and create command mutations are supported";
  // Only the two kinds remain here. A create must carry neither before-field and an append must
  // carry both, so an append with a revision but no body is refused.
  if (r.kind == "create" && (r.before_revision || r.before_body)) {
    return "a create command cannot replace an existing note";
  }
  if (r.kind == "append" && (!r.before_revision || !r.before_body)) {
    return "an append command needs the previewed note revision";
  }
  return std::nullopt;
}

}  // namespace

Outcome<std::vector<Note>> list_notes(NotesStore& store) {
  return in_library(store, [](library::Library& l) { return l.list_notes(); });
}

// A missing note is a successful empty answer here, as in the setters below, not a refusal as in
// update_note.
Outcome<std::optional<Note>> get_note(NotesStore& store, std::string id) {
  return in_library(store, [&](library::Library& l) { return l.get_note(id); });
}

Outcome<Note> create_note(NotesStore& store, std::string id, std::string body, std::string source) {
  return refusing_none(
      in_library(store, [&](library::Library& l) { return l.create_note(id, body, source); }),
      "the note id already exists");
}

Outcome<Note> update_note(NotesStore& store, std::string id, std::string body,
                          std::int64_t expected_revision) {
  return refusing_none(
      in_library(store,
                 [&](library::Library& l) { return l.update_note(id, body, expected_revision); }),
      "the note was deleted or changed");
}

Outcome<bool> delete_note(NotesStore& store, const NoteMedia& media, const NoteDeleted& kept_beside,
                          const paths::Resolved& images_dir, const paths::Resolved& videos_dir,
                          std::string id) {
  const auto images = resolved(images_dir);
  const auto videos = resolved(videos_dir);

  bool deleted = false;
  {
    NotesStore::Held library = store.hold();
    std::optional<std::string> old_body;
    // Read before the deletion, since the body is the only record here of which pictures and films
    // the note linked. A failed read does not stop the deletion; old_body stays empty and both
    // media removals are skipped.
    if (auto note = library->get_note(id); note && *note) old_body = std::move((*note)->body);
    auto gone = library->delete_note(id);
    // Returning here leaves the media and everything kept under the id in place, so a note that
    // could not be deleted keeps its attachments.
    if (!gone) return std::unexpected(gone.error().text());
    deleted = *gone;
    // The note's row is gone, so its own body no longer counts as naming
    // what it linked.
    if (old_body && images) media.remove_unused_images(*images, *library, *old_body);
    // Still under the hold, because the removal consults the library about what other notes use.
    if (old_body && videos) media.remove_unused_videos(*videos, *library, *old_body);
  }

  // Outside the store's mutex, so other note commands need not wait for
  // these removals; they run whether or not there was a note.
  kept_beside.remove_kept(id);
  return deleted;
}

Outcome<Note> store_apply(NotesStore& store, Note note) {
  if (note.segments) {
    // A missing length is checked as 0, which is within bounds, so the phrases still get their own
    // checks. The check works on a copy and its result is dropped; the note is applied with the
    // phrases it came with.
    auto checked = check_recording(note.recording_ms.value_or(0), *note.segments);
    if (!checked) return std::unexpected(std::move(checked.error()));
  }
  return in_library(store, [&](library::Library& l) { return l.apply_note(note); });
}

Outcome<std::optional<Note>> set_note_formatted(NotesStore& store, std::string id,
                                                std::optional<std::string> formatted,
                                                std::optional<std::int64_t> formatted_for,
                                                std::optional<std::string> model) {
  return in_library(store, [&](library::Library& l) {
    return l.set_formatted(id, formatted, formatted_for, model);
  });
}

Outcome<std::optional<Note>> set_note_starred(NotesStore& store, std::string id, bool starred) {
  return in_library(store, [&](library::Library& l) { return l.set_starred(id, starred); });
}

Outcome<std::optional<Note>> set_note_archived(NotesStore& store, std::string id, bool archived) {
  return in_library(store, [&](library::Library& l) { return l.set_archived(id, archived); });
}

Outcome<std::optional<Note>> set_note_recording(
    NotesStore& store, std::string id, std::optional<std::int64_t> recording_ms,
    std::optional<std::vector<RecordedSegment>> segments) {
  // Stays empty when no length was given, and phrases sent without one are dropped unchecked.
  // Presence is what counts, not the value: a length of 0 still makes a Recording.
  std::optional<library::Recording> recording;
  if (recording_ms) {
    auto checked = check_recording(*recording_ms,
                                   std::move(segments).value_or(std::vector<RecordedSegment>{}));
    if (!checked) return std::unexpected(std::move(checked.error()));
    recording = std::move(*checked);
  }
  return in_library(store, [&](library::Library& l) { return l.set_recording(id, recording); });
}

Outcome<std::optional<std::string>> versions_read(NotesStore& store, std::string id) {
  return in_library(store, [&](library::Library& l) { return l.read_versions(id); });
}

Outcome<bool> versions_write(NotesStore& store, std::string id, std::string text) {
  return in_library(store, [&](library::Library& l) { return l.write_versions(id, text); });
}

Outcome<library::ApplyAnswer> apply_command_mutation(NotesStore& store,
                                                     library::ApplyCommandRequest request) {
  // Refused before the store is held, so a malformed request never waits for other commands.
  if (auto refusal = refused_request(request)) return std::unexpected(std::move(*refusal));
  NotesStore::Held library = store.hold();
  auto applied = library::apply_command(*library, request);
  // Not routed through in_library, which calls text() on the error; this error is put into words
  // by error_text instead.
  if (!applied) return std::unexpected(library::error_text(applied.error()));
  return std::move(*applied);
}

Outcome<library::UndoAnswer> undo_command_mutation(NotesStore& store, std::string mutation_id) {
  return in_library(store,
                    [&](library::Library& l) { return library::undo_command(l, mutation_id); });
}

Outcome<std::optional<library::RecentCommand>> latest_command_mutation(NotesStore& store) {
  // The window is 600,000 ms, so a command is offered for undo for ten minutes.
  return in_library(
      store, [](library::Library& l) { return library::latest_command_undo(l, UNDO_WINDOW_MS); });
}

Outcome<void> library_reveal(framework::Opener* opener, NotesStore& store,
                             const paths::Resolved& own, files::Files& files) {
  std::filesystem::path folder;
  {
    // Held just long enough to copy the path; making the folder and opening it happen after
    // release, so a slow file manager does not block other note commands.
    NotesStore::Held library = store.hold();
    folder = library->vault().root();
  }
  if (folder.empty()) {
    // The error in own matters only on this branch: a library with its own folder is shown even
    // when the app's could not be resolved.
    if (!own) return std::unexpected(own.error());
    folder = *own;
  }
  // Comes before the opener check, so the folder is made even when there turns out to be nothing
  // to show it with.
  if (auto made = files::make_dirs(files, folder); !made) return std::unexpected(made.error().text);
  if (opener == nullptr)
    return std::unexpected(std::string("there is no opener to show the folder with"));
  // The opener hands the path to the system's default handler as one
  // argument; no shell ever sees it.
  return opener->open_path(folder, std::nullopt);
}

Outcome<void> sync_put_file(const NoteMedia& media, const paths::Resolved& recordings,
                            const paths::Resolved& images, std::string kind, std::string name,
                            std::string base64) {
  // The name becomes a file name: it is checked here, before any path is
  // made of it, whatever the store behind it checks again.
  if (kind == "recording") {
    // Each kind needs only its own folder, so an unresolved pictures folder does not stop a
    // recording from being kept. The folder is checked before the name, which decides the sentence
    // when both are bad.
    if (!recordings) return std::unexpected(std::string("There is no room to keep recordings."));
    if (!base::plain_id(name)) return std::unexpected(std::string("That is not a note id."));
    return media.keep_recording(*recordings, name, base64);
  }
  if (kind == "image") {
    if (!images) return std::unexpected(std::string("There is no room to keep pictures."));
    // Pictures go by the media's own naming rule, while a recording is named by its note's id and
    // so must pass plain_id.
    if (!media.valid_picture_name(name))
      return std::unexpected(std::string("That is not a picture name."));
    return media.put_picture(*images, name, base64);
  }
  // Kinds are matched exactly, so "Image" ends up here and nothing is written.
  return std::unexpected("Nothing is kept as " + base::echoed(kind) + ".");
}

}  // namespace quarl::library::commands
