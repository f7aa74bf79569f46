/*
 * Opens the old notes database, brings its tables up to the columns the queries need, and reads
 * notes out of it. A Connection comes from open, which sets the journal mode and busy timeout,
 * creates missing tables and adds missing columns. Both queries then select thirteen columns in
 * one fixed order, and collect hands each row to note_from_row, which turns positions into fields.
 * The inner helpers fail with plain strings, which the callers wrap in a StoreError that tells a
 * failed open from a refused statement.
 */
#include "store.h"

#include <sqlite3.h>

#include <array>
#include <memory>
#include <set>
#include <utility>

#include "json/json.h"
#include "library/text.h"

namespace quarl::store {
namespace {

// Tables and indexes the old store had, created where missing so that an
// older database answers the queries below.
constexpr const char* SCHEMA =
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

// `name` is looked up among the table's columns, and `statement` runs only when it is missing. A
// NOT NULL column needs a default, or SQLite refuses to add it.
struct AddedColumn {
  const char* name;
  const char* statement;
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

// note_from_row reads by position, from id at 0 to revision at 12, so a change of order here must
// be made there and in LIST_COLUMNS too. The listing selects NULL at 8 and 9 to keep the later
// places; a listed note therefore looks as if it had no segments and no formatted text.
constexpr const char* FULL_COLUMNS =
    "id, body, created_at, updated_at, source, starred, archived_at, recording_ms, segments, "
    "formatted, formatted_for, formatted_model, revision";
// The listing leaves out the two columns that may be large.
constexpr const char* LIST_COLUMNS =
    "id, body, created_at, updated_at, source, starred, archived_at, recording_ms, NULL, "
    "NULL, formatted_for, formatted_model, revision";

struct StatementDeleter {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// Copies the text, since the next call on the handle may replace it.
std::string message(sqlite3* db) { return sqlite3_errmsg(db); }

StoreError open_error(std::string cause) { return {StoreError::Arm::Open, std::move(cause)}; }
StoreError statement_error(std::string cause) {
  return {StoreError::Arm::Statement, std::move(cause)};
}

// Compiles only the first statement of `sql`, as the tail is not asked for. On failure SQLite
// leaves `raw` null, and finalizing null does nothing.
std::expected<Statement, std::string> prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    return std::unexpected(message(db));
  }
  return Statement(raw);
}

// The names of the notes table's columns.
std::expected<std::set<std::string>, std::string> column_names(sqlite3* db) {
  // A missing table would give no rows and so an empty set, not an error; open creates the table
  // before asking.
  auto stmt = prepare(db, "PRAGMA table_info(notes)");
  if (!stmt) return std::unexpected(stmt.error());
  std::set<std::string> names;
  for (;;) {
    int rc = sqlite3_step(stmt->get());
    if (rc == SQLITE_DONE) return names;
    if (rc != SQLITE_ROW) return std::unexpected(message(db));
    // Each row describes one column of the table: field 0 is its position, field 1 its name.
    if (auto* name = sqlite3_column_text(stmt->get(), 1)) {
      names.emplace(reinterpret_cast<const char*>(name));
    }
  }
}

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "an integer";
    case SQLITE_FLOAT: return "a real number";
    case SQLITE_TEXT: return "text";
    case SQLITE_BLOB: return "a blob";
    default: return "null";
  }
}

// Gives, for example, "column 1 (body) holds a blob, not text".
std::string wrong_type(sqlite3_stmt* row, int col, const char* wanted) {
  const char* name = sqlite3_column_name(row, col);
  return "column " + std::to_string(col) + " (" + (name ? name : "?") + ") holds " +
         type_name(sqlite3_column_type(row, col)) + ", not " + wanted;
}

using Field = std::expected<void, std::string>;

// The stored type decides, not the declared one: SQLite lets a column declared INTEGER hold the
// text "soon" or the real 3.5, and both are errors here. NULL is no error and empties `out`.
Field read_int(sqlite3_stmt* row, int col, std::optional<std::int64_t>& out) {
  switch (sqlite3_column_type(row, col)) {
    case SQLITE_NULL: out.reset(); return {};
    case SQLITE_INTEGER: out = sqlite3_column_int64(row, col); return {};
    default: return std::unexpected(wrong_type(row, col, "an integer"));
  }
}

Field read_text(sqlite3_stmt* row, int col, std::optional<std::string>& out) {
  switch (sqlite3_column_type(row, col)) {
    case SQLITE_NULL: out.reset(); return {};
    case SQLITE_TEXT: {
      // The pointer comes before the byte count, because fetching the text may convert it and
      // change its size.
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(row, col));
      std::string text(p, static_cast<std::size_t>(sqlite3_column_bytes(row, col)));
      // Notes become files and JSON, which hold only UTF-8.
      if (!library::text::valid_utf8(text)) {
        return std::unexpected(wrong_type(row, col, "UTF-8 text") + " (it is not UTF-8)");
      }
      out = std::move(text);
      return {};
    }
    default: return std::unexpected(wrong_type(row, col, "text"));
  }
}

// Needed even for the id: SQLite allows NULL in a TEXT PRIMARY KEY that is not declared NOT NULL.
Field required_text(sqlite3_stmt* row, int col, std::string& out) {
  std::optional<std::string> v;
  if (auto ok = read_text(row, col, v); !ok) return ok;
  if (!v) return std::unexpected(wrong_type(row, col, "text"));
  out = std::move(*v);
  return {};
}

// Runs a prepared query and maps every row.
StoreResult<std::vector<Note>> collect(sqlite3* db, sqlite3_stmt* stmt) {
  std::vector<Note> notes;
  for (;;) {
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) return notes;
    if (rc != SQLITE_ROW) return std::unexpected(statement_error(message(db)));
    auto note = note_from_row(stmt);
    // One unreadable row fails the whole query, and the notes gathered so far are dropped.
    if (!note) return std::unexpected(statement_error(note.error()));
    notes.push_back(std::move(*note));
  }
}

}  // namespace

// Text that does not parse answers none instead of an error, so a note with damaged segments can
// still be read.
std::optional<std::vector<RecordedSegment>> segments_from_json(std::string text) {
  auto segments = json::read_text<std::vector<RecordedSegment>>(text);
  if (!segments) return std::nullopt;
  return std::move(*segments);
}

std::string StoreError::text() const {
  return (arm == Arm::Open ? "the notes database could not be opened: "
                           : "the notes database refused a statement: ") +
         cause;
}

Connection& Connection::operator=(Connection&& other) noexcept {
  // Without this check, assigning a connection to itself would close the handle it is meant to
  // keep.
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

void Connection::close() {
  // db_ is nulled as it is closed, so a second close does nothing. sqlite3_close_v2 puts off the
  // real closing while statements are left, so they may be finalized after the connection.
  if (db_) sqlite3_close_v2(std::exchange(db_, nullptr));
}

StoreResult<Connection> open(const std::filesystem::path& path) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  Connection conn(raw);  // closes even a handle whose open failed
  if (rc != SQLITE_OK) {
    // `raw` is null only when SQLite could not allocate a handle; then the code alone gives the
    // message.
    return std::unexpected(open_error(raw ? message(raw) : sqlite3_errstr(rc)));
  }
  sqlite3* db = conn.get();

  // The answer row (the mode now in force) is read and dropped: a database
  // that cannot be put in WAL mode still opens in the mode it has.
  auto wal = prepare(db, "PRAGMA journal_mode=WAL");
  if (!wal) return std::unexpected(open_error(wal.error()));
  rc = sqlite3_step(wal->get());
  // SQLite does not read the file while opening it, so one that is not a database passes the open
  // and fails at these first statements.
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return std::unexpected(open_error(message(db)));
  // `wal` lives until open returns; the reset ends its run so that it is not still active during
  // the schema changes below.
  wal->reset();

  if (sqlite3_busy_timeout(db, BUSY_TIMEOUT_MS) != SQLITE_OK) {
    return std::unexpected(open_error(message(db)));
  }
  // IF NOT EXISTS leaves an existing notes table as it is, whatever columns it has, so the names
  // are read afterwards. A table created just now has five columns and gets all nine added ones,
  // fourteen in total.
  if (sqlite3_exec(db, SCHEMA, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return std::unexpected(open_error(message(db)));
  }
  auto names = column_names(db);
  if (!names) return std::unexpected(open_error(names.error()));
  // Each ALTER takes effect by itself. If one fails, the columns added before it stay, and the
  // next open goes on with those still missing.
  for (const AddedColumn& column : ADDED_COLUMNS) {
    if (names->contains(column.name)) continue;
    if (sqlite3_exec(db, column.statement, nullptr, nullptr, nullptr) != SQLITE_OK) {
      // The text is searched because SQLite has no result code of its own for a duplicate column.
      std::string why = message(db);
      // Another process may have added it since the names were read.
      if (why.find("duplicate column") != std::string::npos) continue;
      return std::unexpected(open_error(std::move(why)));
    }
  }
  return conn;
}

StoreResult<std::vector<Note>> list_notes(const Connection& db) {
  // Newest first, with the id settling ties so that the order is stable. SQLite sorts NULL lowest,
  // so notes without updated_at come last.
  auto stmt = prepare(db.get(), std::string("SELECT ") + LIST_COLUMNS +
                                    " FROM notes ORDER BY updated_at DESC, id");
  if (!stmt) return std::unexpected(statement_error(stmt.error()));
  return collect(db.get(), stmt->get());
}

StoreResult<std::optional<Note>> get_note(const Connection& db, std::string_view id) {
  auto stmt = prepare(db.get(), std::string("SELECT ") + FULL_COLUMNS + " FROM notes WHERE id = ?1");
  if (!stmt) return std::unexpected(statement_error(stmt.error()));
  // The id is copied by SQLite and bound as a value, so quotes in it cannot alter the statement.
  if (sqlite3_bind_text(stmt->get(), 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT) !=
      SQLITE_OK) {
    return std::unexpected(statement_error(message(db.get())));
  }
  auto notes = collect(db.get(), stmt->get());
  if (!notes) return std::unexpected(notes.error());
  // An unknown id is an empty answer, not an error.
  if (notes->empty()) return std::optional<Note>{};
  return std::optional<Note>(std::move(notes->front()));
}

std::expected<Note, std::string> note_from_row(sqlite3_stmt* row) {
  Note note;
  std::optional<std::int64_t> created, updated, starred, revision;
  std::optional<std::string> source, segments;
  // The list is evaluated in order and in full, even after a failure; the loop below then reports
  // the failure of the lowest column.
  Field steps[] = {
      required_text(row, 0, note.id),
      required_text(row, 1, note.body),
      read_int(row, 2, created),
      read_int(row, 3, updated),
      read_text(row, 4, source),
      read_int(row, 5, starred),
      read_int(row, 6, note.archived_at),
      read_int(row, 7, note.recording_ms),
      read_text(row, 8, segments),
      read_text(row, 9, note.formatted),
      read_int(row, 10, note.formatted_for),
      read_text(row, 11, note.formatted_model),
      read_int(row, 12, revision),
  };
  for (Field& step : steps) {
    if (!step) return std::unexpected(std::move(step.error()));
  }
  // NULL is replaced by a plain value here: 0 for the times, an empty source, not starred, and
  // revision 1, the same as that column's default.
  note.created_at = created.value_or(0);
  note.updated_at = updated.value_or(0);
  note.source = source.value_or("");
  note.starred = starred.value_or(0) != 0;
  if (segments) note.segments = segments_from_json(std::move(*segments));
  note.revision = revision.value_or(1);
  note.path.reset();  // an old note has no file
  return note;
}

}  // namespace quarl::store
