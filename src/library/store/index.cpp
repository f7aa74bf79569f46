// The index's schema and its opening: WAL, the version check and the
// rebuild of an index of another version.

#include "library/store/index.h"

#include <array>
#include <bit>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "files/ops.h"
#include "files/error.h"

namespace quarl::library {

namespace {

// Held only around the switch to WAL, the version check and the rebuild,
// so two libraries opened at once in one process never do them together.
std::mutex& schema_mutex() {
  static std::mutex mu;
  return mu;
}

}  // namespace

namespace index {

namespace {

std::string schema() {
  std::string made = "DROP TABLE IF EXISTS notes; DROP TABLE IF EXISTS command_mutations;\n";
  made += CREATE_NOTES;
  made += "\n";
  made += CREATE_COMMAND_MUTATIONS;
  made += "\n";
  made += CREATE_COMMAND_MUTATIONS_NOTE;
  made += "\nPRAGMA user_version = " + std::to_string(INDEX_VERSION) + ";";
  return made;
}

// The rows of the index on disk, read only, into the one in memory; the
// disk's index is left as it is whatever happens.
void copy_rows(sqlite::Connection& memory, const std::filesystem::path& index_path) {
  std::string uri = "file:";
  for (char c : index_path.string()) {
    if (c == '%' || c == '?' || c == '#') {
      static constexpr char HEX[] = "0123456789abcdef";
      uri += '%';
      uri += HEX[static_cast<unsigned char>(c) >> 4];
      uri += HEX[static_cast<unsigned char>(c) & 0xf];
    } else {
      uri += c;
    }
  }
  uri += "?mode=ro";
  if (!memory.execute("ATTACH DATABASE ?1 AS disk", {uri})) return;
  auto version = memory.query_optional<std::int64_t>(
      "PRAGMA disk.user_version", {}, [](const sqlite::Row& row) { return row.integer(0); });
  const bool ours = version && version->value_or(0) == INDEX_VERSION;
  if (ours && !memory.execute_batch("BEGIN; INSERT INTO main.notes SELECT * FROM disk.notes; "
                                    "INSERT INTO main.command_mutations SELECT * FROM "
                                    "disk.command_mutations; COMMIT;")) {
    // Half a copy is none: the scan indexes the files anew.
    if (memory.in_transaction()) (void)memory.execute_batch("ROLLBACK");
    (void)memory.execute_batch("DELETE FROM main.notes; DELETE FROM main.command_mutations");
  }
  (void)memory.execute_batch("DETACH DATABASE disk");
}

// Every column of `notes`, in the order CREATE_NOTES makes them: a row
// copied by these is copied whole.
constexpr std::string_view WHOLE_ROW_COLUMNS =
    "id, path, body, title, created_at, modified_at, size, source, pinned, archived_at, "
    "id_in_file, recording_ms, formatted_for, formatted_model, revision";
using WholeRow = std::array<sqlite::Value, 15>;
constexpr std::string_view INSERT_WHOLE_ROW =
    "INSERT INTO notes (id, path, body, title, created_at, modified_at, size, source, pinned, "
    "archived_at, id_in_file, recording_ms, formatted_for, formatted_model, revision) VALUES "
    "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)";

// The columns of a row read from `first` on.
WholeRow whole_row(const sqlite::Row& row, int first) {
  WholeRow out;
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = row.value(first + static_cast<int>(i));
  return out;
}

// A value as a map key; its type is part of it, as it is to SQLite.
std::string value_key(const sqlite::Value& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate>) {
          return "n";
        } else if constexpr (std::is_same_v<V, std::int64_t>) {
          return "i" + std::to_string(v);
        } else if constexpr (std::is_same_v<V, double>) {
          return "r" + std::to_string(std::bit_cast<std::uint64_t>(v));
        } else if constexpr (std::is_same_v<V, std::string>) {
          return "t" + v;
        } else {
          return "b" + v.bytes;
        }
      },
      value.get());
}

LibraryResult<void> copy_in_transaction(sqlite::Connection& memory, sqlite::Connection& disk) {
  // The disk's rows by id, with their rowids; what is left once the
  // stand-in's rows are matched against them goes.
  std::map<std::string, std::pair<std::int64_t, WholeRow>> on_disk;
  const std::string read_disk = "SELECT rowid, " + std::string(WHOLE_ROW_COLUMNS) + " FROM notes";
  auto read = disk.query(read_disk, {}, [&](const sqlite::Row& row) -> sqlite::Result<void> {
    auto rowid = row.integer(0);
    if (!rowid) return std::unexpected(std::move(rowid.error()));
    WholeRow values = whole_row(row, 1);
    std::string key = value_key(values[0]);
    on_disk.emplace(std::move(key), std::pair{*rowid, std::move(values)});
    return {};
  });
  if (!read) return std::unexpected(LibraryError(std::move(read.error())));
  std::vector<WholeRow> to_write;
  const std::string read_memory = "SELECT " + std::string(WHOLE_ROW_COLUMNS) + " FROM notes";
  auto compared =
      memory.query(read_memory, {}, [&](const sqlite::Row& row) -> sqlite::Result<void> {
        WholeRow values = whole_row(row, 0);
        auto same = on_disk.find(value_key(values[0]));
        if (same != on_disk.end() && same->second.second == values) {
          on_disk.erase(same);
        } else {
          to_write.push_back(std::move(values));
        }
        return {};
      });
  if (!compared) return std::unexpected(LibraryError(std::move(compared.error())));
  // Removed first, so a row written below finds its path free.
  for (const auto& [key, row] : on_disk) {
    if (auto gone = disk.execute("DELETE FROM notes WHERE rowid = ?1", {row.first}); !gone) {
      return std::unexpected(LibraryError(std::move(gone.error())));
    }
  }
  for (const WholeRow& v : to_write) {
    auto put = disk.execute(INSERT_WHOLE_ROW, {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8],
                                               v[9], v[10], v[11], v[12], v[13], v[14]});
    if (!put) return std::unexpected(LibraryError(std::move(put.error())));
  }
  if (auto committed = disk.execute("COMMIT"); !committed) {
    return std::unexpected(LibraryError(std::move(committed.error())));
  }
  return {};
}

}  // namespace

LibraryResult<void> copy_onto(sqlite::Connection& memory, sqlite::Connection& disk) {
  // One page written and committed first: a disk still full refuses it
  // before any row is read, and a copy with nothing to write would not
  // find out.
  const std::string probe = "PRAGMA user_version = " + std::to_string(INDEX_VERSION);
  for (std::string_view step :
       {std::string_view("BEGIN IMMEDIATE"), std::string_view(probe), std::string_view("COMMIT")}) {
    if (auto room = disk.execute_batch(step); !room) {
      if (disk.in_transaction()) (void)disk.execute_batch("ROLLBACK");
      return std::unexpected(LibraryError(std::move(room.error())));
    }
  }
  if (auto begun = disk.execute("BEGIN IMMEDIATE"); !begun) {
    return std::unexpected(LibraryError(std::move(begun.error())));
  }
  auto copied = copy_in_transaction(memory, disk);
  if (!copied && disk.in_transaction()) (void)disk.execute_batch("ROLLBACK");
  return copied;
}

LibraryResult<sqlite::Connection> open_in_memory(const std::filesystem::path& index_path) {
  auto conn = sqlite::Connection::open_in_memory();
  if (!conn) return std::unexpected(LibraryError(std::move(conn.error())));
  if (auto made = conn->execute_batch(schema()); !made) {
    return std::unexpected(LibraryError(std::move(made.error())));
  }
  (void)conn->execute_batch(CREATE_NOTES_ORDER);
  copy_rows(*conn, index_path);
  return std::move(*conn);
}

LibraryResult<sqlite::Connection> open_index(const std::filesystem::path& index_path,
                                             files::Files& files, sqlite::StatementFault fault) {
  auto absolute = files::absolute(index_path);
  if (!absolute) return std::unexpected(LibraryError(std::move(absolute.error())));
  const std::filesystem::path& path = *absolute;
  if (auto made = files::make_dirs(files, path.parent_path()); !made) {
    return std::unexpected(LibraryError(std::move(made.error())));
  }

  auto conn = sqlite::Connection::open(path);
  if (!conn) return std::unexpected(LibraryError(std::move(conn.error())));
  if (fault) conn->set_fault(std::move(fault));
  if (auto t = conn->set_busy_timeout(std::chrono::milliseconds(BUSY_TIMEOUT_MS)); !t) {
    return std::unexpected(LibraryError(std::move(t.error())));
  }
  // Switching a new database to WAL upgrades a read lock to a write lock,
  // which SQLite refuses at once ("database is locked", without waiting)
  // while another connection does the same; so the switch, like the schema
  // check, is made by one opening of this process at a time, and the busy
  // timeout is already set for a lock held by anyone else.
  std::lock_guard<std::mutex> lock(schema_mutex());
  // The answer names the mode now in force; an index on a file system
  // without shared memory stays in its old mode, which still works.
  auto wal = conn->query("PRAGMA journal_mode=WAL", {},
                         [](const sqlite::Row&) { return sqlite::Result<void>{}; });
  if (!wal) return std::unexpected(LibraryError(std::move(wal.error())));
  // The index is a cache of the files but for the revisions and the undo
  // records, which the page holds it to: a commit a power cut took away
  // would answer the page's next save, made at the revision it was given,
  // as a conflict nobody made. So every commit flushes the log (one flush
  // of one file, beside the several of the note file's own write).
  if (auto sync = conn->execute_batch(SYNCHRONOUS); !sync) {
    return std::unexpected(LibraryError(std::move(sync.error())));
  }

  auto version = conn->query_optional<std::int64_t>(
      "PRAGMA user_version", {}, [](const sqlite::Row& row) { return row.integer(0); });
  if (!version) return std::unexpected(LibraryError(std::move(version.error())));
  if (version->value_or(0) != INDEX_VERSION) {
    // Another version's rows cannot be trusted to mean what ours do; the
    // files hold everything but the revisions and the undo records.
    if (auto done = conn->execute_batch(schema()); !done) {
      return std::unexpected(LibraryError(std::move(done.error())));
    }
  }
  // The list's order, so listing reads rows in order rather than sorting
  // them whole, bodies and all. It is no part of the versioned schema: an
  // index of this version made before it gains it here, and a reader that
  // does not know it is not affected. Only speed hangs on it, so a failure
  // (a table dropped by hand, which the scan reports) is let pass.
  (void)conn->execute_batch(CREATE_NOTES_ORDER);
  return std::move(*conn);
}

}  // namespace index

}  // namespace quarl::library
