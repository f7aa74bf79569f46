/*
 * Opens an SQLite database of notes, brings its tables up to the columns the queries name, and
 * turns rows into Note values. A connection has to come from open before it is read, since an
 * older notes table may lack columns that both selects ask for. The listing and the single read
 * share note_from_row, which goes by column position, so the two selects must keep the same
 * thirteen columns in the same order. The helpers pass on plain sqlite errors; open, list_notes
 * and get_note wrap them in a StoreError whose arm tells whether opening or a later statement
 * failed. Nothing is kept between calls but the connection, which the caller owns.
 */
#include "library/store/old_store.h"

#include <array>
#include <set>
#include <utility>

#include "json/json.h"

namespace quarl::library::old_store {
namespace {

// Tables and indexes the old store had, created where missing so that an
// older database answers the queries below.
constexpr std::string_view SCHEMA =
    "CREATE TABLE IF NOT EXISTS notes ("
    "id TEXT PRIMARY KEY, body TEXT NOT NULL, created_at INTEGER, updated_at INTEGER, "
    "source TEXT);"
    "CREATE TABLE IF NOT EXISTS captures ("
    "id TEXT PRIMARY KEY, note_id TEXT, audio_path TEXT, model TEXT, duration_ms INTEGER, "
    "state TEXT);"
    "CREATE TABLE IF NOT EXISTS command_mutations ("
    "id TEXT PRIMARY KEY, note_id TEXT NOT NULL, kind TEXT NOT NULL, before_body TEXT, "
    "after_body TEXT NOT NULL, before_revision INTEGER, after_revision INTEGER NOT NULL, "
    "created_at INTEGER NOT NULL, undone_at INTEGER);"
    "CREATE INDEX IF NOT EXISTS notes_updated_at ON notes (updated_at DESC);"
    "CREATE INDEX IF NOT EXISTS command_mutations_note ON command_mutations "
    "(note_id, created_at DESC);";

// The name decides whether the statement runs, so it must be spelled exactly as the column its
// statement adds.
struct AddedColumn {
  std::string_view name;
  std::string_view statement;
};

// The columns later versions of the old store added, in the order they came.
constexpr std::array<AddedColumn, 9> ADDED_COLUMNS{{
    {"starred", "ALTER TABLE notes ADD COLUMN starred INTEGER NOT NULL DEFAULT 0"},
    {"archived_at", "ALTER TABLE notes ADD COLUMN archived_at INTEGER"},
    {"formatted", "ALTER TABLE notes ADD COLUMN formatted TEXT"},
    {"formatted_for", "ALTER TABLE notes ADD COLUMN formatted_for INTEGER"},
    {"project_id", "ALTER TABLE notes ADD COLUMN project_id TEXT"},
    {"recording_ms", "ALTER TABLE notes ADD COLUMN recording_ms INTEGER"},
    {"segments", "ALTER TABLE notes ADD COLUMN segments TEXT"},
    {"formatted_model", "ALTER TABLE notes ADD COLUMN formatted_model TEXT"},
    {"revision", "ALTER TABLE notes ADD COLUMN revision INTEGER NOT NULL DEFAULT 1"},
}};

// Positions 0 to 12 are what note_from_row reads by number: a column added or moved here has to
// change there and in LIST_NOTES too.
constexpr std::string_view GET_NOTE =
    "SELECT id, body, created_at, updated_at, source, starred, archived_at, recording_ms, "
    "segments, formatted, formatted_for, formatted_model, revision FROM notes WHERE id = ?1";
// The listing leaves out the two columns that may be large.
constexpr std::string_view LIST_NOTES =
    "SELECT id, body, created_at, updated_at, source, starred, archived_at, recording_ms, NULL, "
    "NULL, formatted_for, formatted_model, revision FROM notes ORDER BY updated_at DESC, id";

StoreError open_error(sqlite::Error e) { return {StoreError::Arm::Open, std::move(e)}; }
StoreError statement_error(sqlite::Error e) { return {StoreError::Arm::Statement, std::move(e)}; }

// Column 1 of each table_info row is the column's name. A table that does not exist gives no rows
// rather than an error, hence an empty set.
sqlite::Result<std::set<std::string>> column_names(sqlite::Connection& db) {
  std::set<std::string> names;
  auto read =
      db.query("PRAGMA table_info(notes)", {}, [&](const sqlite::Row& row) -> sqlite::Result<void> {
        auto name = row.text(1);
        if (!name) return std::unexpected(std::move(name.error()));
        names.insert(std::move(*name));
        return {};
      });
  if (!read) return std::unexpected(std::move(read.error()));
  return names;
}

}  // namespace

// The parse error is dropped here, so unreadable phrases never cost the caller the note itself.
std::optional<std::vector<RecordedSegment>> segments_from_json(std::string text) {
  auto segments = json::read_text<std::vector<RecordedSegment>>(text);
  if (!segments) return std::nullopt;
  return std::move(*segments);
}

std::string StoreError::text() const {
  return (arm == Arm::Open ? "the notes database could not be opened: "
                           : "the notes database refused a statement: ") +
         error.message;
}

StoreResult<sqlite::Connection> open(const std::filesystem::path& path) {
  auto db = sqlite::Connection::open(path, {.create = true, .uri = false});
  if (!db) return std::unexpected(open_error(std::move(db.error())));

  // The answer (the mode now in force) is read and dropped: a database that
  // cannot be put in WAL mode still opens in the mode it has.
  auto wal = db->query("PRAGMA journal_mode=WAL", {},
                       [](const sqlite::Row&) { return sqlite::Result<void>{}; });
  if (!wal) return std::unexpected(open_error(std::move(wal.error())));
  // Set ahead of the schema and the ALTER statements, which may need a write lock another process
  // holds.
  if (auto busy = db->set_busy_timeout(BUSY_TIMEOUT); !busy) {
    return std::unexpected(open_error(std::move(busy.error())));
  }
  // Must run before the names are read: the ALTER statements need a notes table to work on. A new
  // file gets the five columns of SCHEMA here and the other nine from the loop below.
  if (auto schema = db->execute_batch(SCHEMA); !schema) {
    return std::unexpected(open_error(std::move(schema.error())));
  }
  auto names = column_names(*db);
  if (!names) return std::unexpected(open_error(std::move(names.error())));
  for (const AddedColumn& column : ADDED_COLUMNS) {
    // The statements do not check for themselves, so a column already there is skipped. A table
    // that has only `starred` beyond the first five skips one and runs eight.
    if (names->contains(std::string(column.name))) continue;
    auto added = db->execute_batch(column.statement);
    // Another process may have added it since the names were read.
    if (!added && added.error().message.find("duplicate column") == std::string::npos) {
      return std::unexpected(open_error(std::move(added.error())));
    }
  }
  return std::move(*db);
}

// SQLite sorts NULL below every number, so notes without an `updated_at` come last in the
// descending order; they are answered with 0. On a failure the notes gathered so far are dropped
// with the vector.
StoreResult<std::vector<Note>> list_notes(sqlite::Connection& db) {
  std::vector<Note> notes;
  auto read = db.query(LIST_NOTES, {}, [&](const sqlite::Row& row) -> sqlite::Result<void> {
    auto note = note_from_row(row);
    if (!note) return std::unexpected(std::move(note.error()));
    notes.push_back(std::move(*note));
    return {};
  });
  if (!read) return std::unexpected(statement_error(std::move(read.error())));
  return notes;
}

StoreResult<std::optional<Note>> get_note(sqlite::Connection& db, std::string_view id) {
  auto note = db.query_optional<Note>(GET_NOTE, {id}, note_from_row);
  if (!note) return std::unexpected(statement_error(std::move(note.error())));
  // An empty optional here means no row matched, which is an answer and not an error.
  return std::move(*note);
}

sqlite::Result<Note> note_from_row(const sqlite::Row& row) {
  Note note;
  // These columns may be NULL while their fields in Note are plain values or need parsing, so they
  // are read aside first and given their defaults below.
  std::optional<std::int64_t> created, updated, starred, revision;
  std::optional<std::string> source, segments;
  std::optional<sqlite::Error> failed;  // the first column that cannot be read
  // Stores one column's value, or keeps its error. Once one has failed the later results are
  // ignored, so the error answered is that of the lowest failing position: with columns 1 and 5
  // both unreadable, it is column 1's.
  auto take = [&](auto read, auto& out) {
    if (failed) return;
    if (read) {
      out = std::move(*read);
    } else {
      failed = std::move(read.error());
    }
  };
  take(row.text(0), note.id);
  take(row.text(1), note.body);
  take(row.optional_integer(2), created);
  take(row.optional_integer(3), updated);
  take(row.optional_text(4), source);
  take(row.optional_integer(5), starred);
  take(row.optional_integer(6), note.archived_at);
  take(row.optional_integer(7), note.recording_ms);
  take(row.optional_text(8), segments);
  take(row.optional_text(9), note.formatted);
  take(row.optional_integer(10), note.formatted_for);
  take(row.optional_text(11), note.formatted_model);
  take(row.optional_integer(12), revision);
  // Checked once after all the reads; no half-filled note leaves the function.
  if (failed) return std::unexpected(std::move(*failed));

  note.created_at = created.value_or(0);
  note.updated_at = updated.value_or(0);
  note.source = source.value_or("");
  // Any number but 0 counts as starred; NULL and 0 do not.
  note.starred = starred.value_or(0) != 0;
  // Text that does not parse leaves the phrases empty and the note still succeeds, unlike a column
  // that cannot be read, which has already failed above. The listing selects NULL here and skips
  // the parse.
  if (segments) note.segments = segments_from_json(std::move(*segments));
  note.revision = revision.value_or(1);
  return note;  // no path: an old note has no file
}

}  // namespace quarl::library::old_store
