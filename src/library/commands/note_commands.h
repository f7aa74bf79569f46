#pragma once
// The seventeen note commands: the page's only road to the notes. Each body
// makes its own checks first (a refusal takes no lock and writes nothing),
// then holds the notes store for its one library operation and answers a
// record, or one sentence: a library failure's text with its prefix, or the
// body's own refusal. All run on the thread that handled the page's call.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "files/files.h"
#include "library/commands/note_deleted.h"
#include "library/commands/note_media.h"
#include "library/store/notes_store.h"
#include "framework/plugins.h"
#include "process/paths.h"
#include "library/store/mutation_records.h"
#include "library/store/note.h"

namespace quarl::library::commands {

template <class T>
using Outcome = std::expected<T, std::string>;

// How far back latest_command_mutation looks for a command to offer undo of.
inline constexpr std::int64_t UNDO_WINDOW_MS = 600'000;

Outcome<std::vector<Note>> list_notes(NotesStore& store);
Outcome<std::optional<Note>> get_note(NotesStore& store, std::string id);
// "the note id already exists" when a note or a draft holds the id.
Outcome<Note> create_note(NotesStore& store, std::string id, std::string body, std::string source);
// "the note was deleted or changed" when the note is gone or its revision is
// not the one the page last saw; nothing is written then.
Outcome<Note> update_note(NotesStore& store, std::string id, std::string body,
                          std::int64_t expected_revision);
// Whether there was a note (a file or a draft). Afterwards, best effort: the
// pictures and films only it named (NoteMedia, in `images` and `videos`,
// each skipped when it could not be resolved), then what is kept beside it
// under its id, such as its recording and its job files (NoteDeleted).
Outcome<bool> delete_note(NotesStore& store, const NoteMedia& media, const NoteDeleted& kept_beside,
                          const paths::Resolved& images, const paths::Resolved& videos,
                          std::string id);
// A whole note from sync or a workspace move; its phrases are checked first.
Outcome<Note> store_apply(NotesStore& store, Note note);
Outcome<std::optional<Note>> set_note_formatted(NotesStore& store, std::string id,
                                                std::optional<std::string> formatted,
                                                std::optional<std::int64_t> formatted_for,
                                                std::optional<std::string> model);
Outcome<std::optional<Note>> set_note_starred(NotesStore& store, std::string id, bool starred);
Outcome<std::optional<Note>> set_note_archived(NotesStore& store, std::string id, bool archived);
// No length clears the note's recording, whatever the phrases; a length
// without phrases keeps the length alone.
Outcome<std::optional<Note>> set_note_recording(
    NotesStore& store, std::string id, std::optional<std::int64_t> recording_ms,
    std::optional<std::vector<RecordedSegment>> segments);
Outcome<std::optional<std::string>> versions_read(NotesStore& store, std::string id);
Outcome<bool> versions_write(NotesStore& store, std::string id, std::string text);
// Checks the request (ids, source, kind, the before-fields the kind needs)
// before the lock, then writes it through the guarded path.
Outcome<library::ApplyAnswer> apply_command_mutation(NotesStore& store,
                                                     library::ApplyCommandRequest request);
Outcome<library::UndoAnswer> undo_command_mutation(NotesStore& store, std::string mutation_id);
Outcome<std::optional<library::RecentCommand>> latest_command_mutation(NotesStore& store);
// Shows the library's folder in the file manager, making it again (through
// `files`) when it was removed behind the app; a library with no folder of
// its own shows the app's, `own`. Shows it with `opener`; none answers
// that there is no opener.
Outcome<void> library_reveal(framework::Opener* opener, NotesStore& store,
                             const paths::Resolved& own, files::Files& files);
// Keeps a picture ("image", in `images`) or a note's recording
// ("recording", in `recordings`) that arrived by sync. Takes no lock: the
// files are written whole.
Outcome<void> sync_put_file(const NoteMedia& media, const paths::Resolved& recordings,
                            const paths::Resolved& images, std::string kind, std::string name,
                            std::string base64);

}  // namespace quarl::library::commands
