#pragma once
// Guarded writes of confirmed spoken commands, and their undo. The page
// previews a command's Markdown on the note as it read it; apply_command
// writes it only while the note is still exactly that (revision and body),
// and records the change in `command_mutations` with enough to reverse it.
// undo_command reverses a record only while the note is exactly what the
// command left. Anything else is a conflict, answered with the note as it
// is now: a command never overwrites words it did not see, and an undo
// never takes back words written after it.
//
// Callers hold the notes store's mutex around each call; apply and undo
// also hold the library's write lock from their first read to their last
// write.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "library/store/error.h"
#include "library/store/library.h"
#include "library/store/mutation_records.h"
#include "sqlite/connection.h"

namespace quarl::library {

// What an undo reads of one record.
struct UndoRecord {
  std::string note_id{};
  std::optional<std::string> before_body{};  // none for a create
  std::string after_body{};
  std::optional<std::int64_t> before_revision{};  // none for a create
  std::int64_t after_revision = 0;
  std::optional<std::int64_t> undone_at{};

  bool operator==(const UndoRecord&) const = default;
};

// One candidate of latest_command_undo.
struct CommandMutation {
  std::string id{};
  std::string note_id{};
  std::string kind{};
  std::int64_t created_at = 0;
  std::string after_body{};
  std::int64_t after_revision = 0;

  bool operator==(const CommandMutation&) const = default;
};

namespace mutations {

inline constexpr std::string_view INSERT =
    "INSERT INTO command_mutations\n"
    "(id, note_id, kind, before_body, after_body, before_revision, after_revision, created_at, "
    "undone_at)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, NULL)";
inline constexpr std::string_view SELECT_FOR_UNDO =
    "SELECT note_id, before_body, after_body, before_revision, after_revision, undone_at\n"
    "FROM command_mutations WHERE id = ?1";
inline constexpr std::string_view MARK_UNDONE =
    "UPDATE command_mutations SET undone_at = ?2 WHERE id = ?1";
inline constexpr std::string_view SELECT_STANDING =
    "SELECT id, note_id, kind, created_at, after_body, after_revision\n"
    "FROM command_mutations WHERE undone_at IS NULL AND created_at >= ?1\n"
    "ORDER BY created_at DESC, id DESC";

// The columns of SELECT_FOR_UNDO and SELECT_STANDING, by position.
sqlite::Result<UndoRecord> row_to_undo_record(const sqlite::Row& row);
sqlite::Result<CommandMutation> row_to_command_mutation(const sqlite::Row& row);

// The earliest creation time a window of `window_ms` before `now` takes
// in: a window below 1 counts as 0, and the subtraction saturates.
std::int64_t window_start(std::int64_t now, std::int64_t window_ms);

}  // namespace mutations

// The library itself refused during the write, after the note was found as
// the preview expected it.
enum class ApplyRefusal {
  id_taken,           // "the note id already exists"
  changed_meanwhile,  // "the note changed during the command"
};
std::string_view refusal_text(ApplyRefusal refusal);

using ApplyError = std::variant<LibraryError, ApplyRefusal>;
// A library error's text with its prefix, or the refusal's sentence alone.
std::string error_text(const ApplyError& error);

// Writes a checked request (ids plain, known kind and source, a create with
// neither before-field, an append with both): a create of a note that is
// not there, or an append on the note exactly as previewed; then records
// it. Anything else is a conflict, writing and recording nothing. The note
// is written before its record: a failed insert leaves the note written,
// without a record.
std::expected<ApplyAnswer, ApplyError> apply_command(Library& library,
                                                     const ApplyCommandRequest& request);

// Reverses a record while its note is exactly what the command left (of any
// age): an append gets its old body back at the next revision; a created
// note is deleted (its pictures, films and recording stay). "not-found",
// "already-undone" and "conflict" are answers, not failures.
LibraryResult<UndoAnswer> undo_command(Library& library, std::string_view mutation_id);

// The newest record of the last `window_ms` not undone whose note is still
// exactly what it left (newest created first, equal times by greater id).
// Takes no write lock and writes nothing.
LibraryResult<std::optional<RecentCommand>> latest_command_undo(Library& library,
                                                                std::int64_t window_ms);

}  // namespace quarl::library
