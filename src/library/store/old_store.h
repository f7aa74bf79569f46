#pragma once
// What remains of the notes database the app kept before the library of
// Markdown files ("quarl.sqlite" in the application-data folder): it is
// opened, brought up to the last schema the old store had, and its notes are
// read once, for the move into the library. Nothing writes notes into it any
// more.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/store/note.h"
#include "sqlite/connection.h"

namespace quarl::library::old_store {

// An old note's recorded phrases, which the database kept as JSON text: one
// JSON array of segments with only white space after it. Anything else
// gives none, without a word; the note then simply has no phrases.
std::optional<std::vector<RecordedSegment>> segments_from_json(std::string text);

// A failure of the old database, carrying SQLite's error.
struct StoreError {
  enum class Arm { Open, Statement };
  Arm arm = Arm::Open;
  sqlite::Error error;

  // "the notes database could not be opened: " or "the notes database
  // refused a statement: ", then SQLite's message.
  std::string text() const;
};

template <typename T>
using StoreResult = std::expected<T, StoreError>;

// Opens the database read-write (creating it when absent: callers open only
// a file that exists), in WAL mode with the busy timeout, creates the tables
// and indexes that are missing and adds the columns the table of notes
// lacks. Every failure is the Open arm.
StoreResult<sqlite::Connection> open(const std::filesystem::path& path);

// How long a statement waits for another process holding the database.
inline constexpr std::chrono::milliseconds BUSY_TIMEOUT{5000};

// Every note, newest `updated_at` first, then by id; without `segments` and
// `formatted`, which the listing does not read. One row that cannot be read
// fails the whole list. Failures are the Statement arm.
StoreResult<std::vector<Note>> list_notes(sqlite::Connection& db);

// The note with that id, complete; none when there is no such row.
StoreResult<std::optional<Note>> get_note(sqlite::Connection& db, std::string_view id);

// The Note of a row that selected, in this order: id, body, created_at,
// updated_at, source, starred, archived_at, recording_ms, segments,
// formatted, formatted_for, formatted_model, revision. A NULL takes the
// field's default (none, 0, false, empty text, revision 1); a NULL id or
// body, or a value of another type than the column's, fails.
sqlite::Result<Note> note_from_row(const sqlite::Row& row);

}  // namespace quarl::library::old_store
