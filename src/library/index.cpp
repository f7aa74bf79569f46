// The index's schema and its opening: WAL, the version check and the
// rebuild of an index of another version.

#include "library/index.h"

#include <chrono>
#include <mutex>
#include <system_error>
#include <utility>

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

LibraryError files_error(const std::error_code& ec) {
  return LibraryError(files::os_error(ec.value()));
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

}  // namespace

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
  std::error_code ec;
  const std::filesystem::path path = std::filesystem::absolute(index_path, ec);
  if (ec) return std::unexpected(files_error(ec));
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
  // In WAL mode a commit then waits for no sync: the index is a cache, so
  // a commit a power cut takes away leaves its file with another time or
  // size than the row, and the next scan indexes it again. The database
  // itself stays consistent; the note files are still synced in full.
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
