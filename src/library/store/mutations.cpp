/*
 * Applies a confirmed command to a note, undoes it, and finds one that can still be undone.
 * apply_command writes the note through the library, then stores a row with the bodies and
 * revisions before and after. undo_command reads that row back by its id, while
 * latest_command_undo looks through rows from a time window. An existing note is replaced, removed
 * or offered for undo only while its revision and body are exactly those expected.
 */
#include "library/store/mutations.h"

#include <limits>
#include <vector>

#include "library/store/write_lock.h"

namespace quarl::library {

namespace {

// Call it only on a result that holds an error: the error is moved out, so that it can be returned
// under another value type.
template <class T>
std::unexpected<LibraryError> failed(std::expected<T, LibraryError>& r) {
  return std::unexpected(std::move(r.error()));
}

// The note is exactly the state a command previewed or left.
bool is_exactly(const Note& note, std::int64_t revision, std::string_view body) {
  return note.revision == revision && note.body == body;
}

}  // namespace

namespace mutations {

// Columns are read by position, so the order here must match the select list. The body and
// revision before may be null, which undo_command takes to mean a created note.
sqlite::Result<UndoRecord> row_to_undo_record(const sqlite::Row& row) {
  UndoRecord out;
  sqlite::ColumnReader r;
  r.get(out.note_id, row.text(0));
  r.get(out.before_body, row.optional_text(1));
  r.get(out.after_body, row.text(2));
  r.get(out.before_revision, row.optional_integer(3));
  r.get(out.after_revision, row.integer(4));
  r.get(out.undone_at, row.optional_integer(5));
  if (r.error) return std::unexpected(std::move(*r.error));
  return out;
}

sqlite::Result<CommandMutation> row_to_command_mutation(const sqlite::Row& row) {
  CommandMutation out;
  sqlite::ColumnReader r;
  r.get(out.id, row.text(0));
  r.get(out.note_id, row.text(1));
  r.get(out.kind, row.text(2));
  r.get(out.created_at, row.integer(3));
  r.get(out.after_body, row.text(4));
  r.get(out.after_revision, row.integer(5));
  if (r.error) return std::unexpected(std::move(*r.error));
  return out;
}

std::int64_t window_start(std::int64_t now, std::int64_t window_ms) {
  // A window below 1 counts as 0, which also keeps the sum below from overflowing. With now =
  // 1000, a window of 300 gives 700 and one of -5 gives 1000.
  const std::int64_t window = window_ms < 1 ? 0 : window_ms;
  // now - window with window >= 0 can only fall below the range.
  if (now < std::numeric_limits<std::int64_t>::min() + window) {
    return std::numeric_limits<std::int64_t>::min();
  }
  return now - window;
}

}  // namespace mutations

std::string_view refusal_text(ApplyRefusal refusal) {
  switch (refusal) {
    case ApplyRefusal::id_taken: return "the note id already exists";
    case ApplyRefusal::changed_meanwhile: break;
  }
  return "the note changed during the command";
}

std::string error_text(const ApplyError& error) {
  if (const auto* refusal = std::get_if<ApplyRefusal>(&error))
    return std::string(refusal_text(*refusal));
  return std::get<LibraryError>(error).text();
}

std::expected<ApplyAnswer, ApplyError> apply_command(Library& library,
                                                     const ApplyCommandRequest& request) {
  // Held from the read to the stored row, so no other holder of the lock can change the note
  // between the comparison and the write.
  WriteGuard guard = write_lock();
  auto current = library.get_note(request.note_id);
  if (!current) return std::unexpected(std::move(current.error()));

  std::optional<Note> written;
  // A missing note is created only when the request names no earlier revision. A request made from
  // revision 3 updates a note still at 3 with the same body; at revision 4, or with the note gone,
  // it is a conflict.
  if (!*current && !request.before_revision) {
    auto created = library.create_note(request.note_id, request.after_body, request.source);
    if (!created) return std::unexpected(std::move(created.error()));
    if (!*created) return std::unexpected(ApplyRefusal::id_taken);
    written = std::move(*created);
  } else if (*current && request.before_revision && request.before_body &&
             is_exactly(**current, *request.before_revision, *request.before_body)) {
    auto updated =
        library.update_note(request.note_id, request.after_body, *request.before_revision);
    if (!updated) return std::unexpected(std::move(updated.error()));
    if (!*updated) return std::unexpected(ApplyRefusal::changed_meanwhile);
    written = std::move(*updated);
  } else {
    return CommandConflict{.current = std::move(*current)};
  }

  const std::int64_t now = library.now();
  // The revision stored as the one after comes from the written note, since undo_command later
  // compares the note against it.
  auto inserted = library.conn().execute(
      mutations::INSERT, {request.mutation_id, request.note_id, request.kind, request.before_body,
                          request.after_body, request.before_revision, written->revision, now});
  if (!inserted) return std::unexpected(LibraryError(std::move(inserted.error())));
  return Applied{.mutation_id = request.mutation_id, .note = std::move(*written)};
}

LibraryResult<UndoAnswer> undo_command(Library& library, std::string_view mutation_id) {
  WriteGuard guard = write_lock();
  auto record = library.conn().query_optional<UndoRecord>(mutations::SELECT_FOR_UNDO, {mutation_id},
                                                          mutations::row_to_undo_record);
  if (!record) return std::unexpected(LibraryError(std::move(record.error())));
  if (!*record) return MutationNotFound{};
  const UndoRecord& r = **record;
  if (r.undone_at) return AlreadyUndone{};

  auto current = library.get_note(r.note_id);
  if (!current) return failed(current);
  // Any later edit moves the note off the state the command left, and undoing would then lose that
  // edit.
  if (!*current || !is_exactly(**current, r.after_revision, r.after_body)) {
    return CommandConflict{.current = std::move(*current)};
  }

  std::optional<Note> restored;
  // Without both earlier values there is nothing to restore, so the note the command created is
  // deleted.
  if (r.before_body && r.before_revision) {
    auto updated = library.update_note(r.note_id, *r.before_body, r.after_revision);
    if (!updated) return failed(updated);
    restored = std::move(*updated);
  } else {
    auto deleted = library.delete_note(r.note_id);
    if (!deleted) return failed(deleted);
  }

  // Marked only after the note's own change: a failure above returns early and leaves the record
  // open for another undo.
  auto marked = library.conn().execute(mutations::MARK_UNDONE, {mutation_id, library.now()});
  if (!marked) return std::unexpected(LibraryError(std::move(marked.error())));
  return Undone{.mutation_id = std::string(mutation_id), .note = std::move(restored)};
}

LibraryResult<std::optional<RecentCommand>> latest_command_undo(Library& library,
                                                                std::int64_t window_ms) {
  const std::int64_t earliest = mutations::window_start(library.now(), window_ms);
  // Rows are collected first, and the notes are looked up once the query has finished. No write
  // lock is taken here, so the answer may go stale; undo_command checks the note again.
  std::vector<CommandMutation> candidates;
  auto read = library.conn().query(mutations::SELECT_STANDING, {earliest},
                                   [&](const sqlite::Row& row) -> sqlite::Result<void> {
                                     auto c = mutations::row_to_command_mutation(row);
                                     if (!c) return std::unexpected(std::move(c.error()));
                                     candidates.push_back(std::move(*c));
                                     return {};
                                   });
  if (!read) return std::unexpected(LibraryError(std::move(read.error())));

  for (CommandMutation& c : candidates) {
    auto note = library.get_note(c.note_id);
    if (!note) return failed(note);
    // The first candidate, in the query's order, whose note is still as the command left it wins;
    // deleted or edited notes are passed over.
    if (*note && is_exactly(**note, c.after_revision, c.after_body)) {
      return RecentCommand{.mutation_id = std::move(c.id),
                           .note_id = std::move(c.note_id),
                           .kind = std::move(c.kind),
                           .created_at = c.created_at};
    }
  }
  return std::optional<RecentCommand>{};
}

}  // namespace quarl::library
