#include "library/index.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "files/ops.h"
#include "files/error.h"
#include "library/dates.h"
#include "library/frontmatter.h"
#include "library/library.h"
#include "library/move_journal.h"
#include "library/names.h"
#include "library/read_ahead.h"
#include "library/revision.h"
#include "library/sidecar.h"
#include "library/text.h"
#include "library/write_lock.h"
#include "base/uuid.h"

namespace quarl::library {

namespace {

const std::string SELECT_ROWS = "SELECT " + std::string(index::COLUMNS) + " FROM notes";
const std::string LIST_ROWS = SELECT_ROWS + " ORDER BY modified_at DESC, id";
// The list with each row's size, which with its path and time is what a
// scan compares the files with.
const std::string LIST_ROWS_SIZED =
    "SELECT " + std::string(index::COLUMNS) + ", size FROM notes ORDER BY modified_at DESC, id";
const std::string ROW_BY_ID = SELECT_ROWS + " WHERE id = ?1";
const std::string ROW_BY_PATH = SELECT_ROWS + " WHERE path = ?1";
const std::string INSERT_ROW = "INSERT INTO notes (" + std::string(index::COLUMNS) +
                               ", title, size) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
                               "?11, ?12, ?13, ?14, ?15)";
constexpr std::string_view STAMPS = "SELECT path, modified_at, size FROM notes";
constexpr std::string_view DELETE_AT_PATH = "DELETE FROM notes WHERE path = ?1";
constexpr std::string_view DELETE_PATH_OR_ID = "DELETE FROM notes WHERE path = ?1 OR id = ?2";
constexpr std::string_view DELETE_ID_AT_PATH = "DELETE FROM notes WHERE id = ?1 AND path = ?2";
constexpr std::string_view IMAGE_IN_USE =
    "SELECT EXISTS(SELECT 1 FROM notes WHERE instr(body, ?1) > 0)";

// Held only around the switch to WAL, the version check and the rebuild,
// so two libraries opened at once in one process never do them together.
std::mutex& schema_mutex() {
  static std::mutex mu;
  return mu;
}

sqlite::Result<std::optional<IndexRow>> row_at_path(sqlite::Connection& conn,
                                                    std::string_view path) {
  return conn.query_optional<IndexRow>(ROW_BY_PATH, {path}, index::row_to_index_row);
}

LibraryError files_error(const std::error_code& ec) {
  return LibraryError(files::os_error(ec.value()));
}

// A scan's writes go in batches of transactions: a commit per file costs a
// write of the log each, and one transaction for a whole large library
// would keep another connection waiting past its busy timeout. A failing
// file rolls back alone (its own savepoint, in index_file), and what the
// batch did before it is committed.
class ScanWrites {
 public:
  // Inside a transaction of its caller's the writes are left to it.
  // `large`: the library is big enough for the scan's own page cache.
  // `writes`: how many the scan is about to make.
  ScanWrites(sqlite::Connection& conn, bool large, std::size_t writes)
      : conn_(conn),
        outer_(conn.in_transaction()),
        large_(large),
        many_(writes > index::SCAN_BATCH) {}
  ScanWrites(const ScanWrites&) = delete;
  ScanWrites& operator=(const ScanWrites&) = delete;
  ~ScanWrites() {
    if (!outer_ && conn_.in_transaction()) (void)conn_.execute("ROLLBACK");
    restore_cache();
    release_checkpoints();
  }

  // Before each write: a full batch is committed, and a batch is begun.
  LibraryResult<void> before_write() {
    if (outer_) return {};
    if (writes_ >= index::SCAN_BATCH) {
      if (auto done = commit(); !done) return done;
    }
    if (!conn_.in_transaction()) {
      raise_cache();
      hold_checkpoints();
      if (auto begun = conn_.execute("BEGIN IMMEDIATE"); !begun) {
        return std::unexpected(LibraryError(std::move(begun.error())));
      }
      writes_ = 0;
    }
    ++writes_;
    return {};
  }

  // Commits what the batch holds. A commit that fails is rolled back, so
  // the connection is never left inside a transaction.
  LibraryResult<void> commit() {
    writes_ = 0;
    if (outer_ || !conn_.in_transaction()) return {};  // none begun, or one SQLite ended
    if (auto done = conn_.execute("COMMIT"); !done) {
      if (conn_.in_transaction()) (void)conn_.execute("ROLLBACK");
      return std::unexpected(LibraryError(std::move(done.error())));
    }
    return {};
  }

  // Ends the scan with `failure`, keeping what was written before it.
  std::unexpected<LibraryError> fail(LibraryError failure) {
    (void)commit();
    return std::unexpected(std::move(failure));
  }

 private:
  // Only speed hangs on the cache's size, so its pragmas may fail.
  void raise_cache() {
    if (!large_ || cache_before_) return;
    auto before = conn_.query_optional<std::int64_t>(
        "PRAGMA cache_size", {}, [](const sqlite::Row& row) { return row.integer(0); });
    if (!before || !*before) return;
    cache_before_ = **before;
    (void)conn_.execute_batch("PRAGMA cache_size=-" + std::to_string(index::SCAN_CACHE_KIB));
  }
  // The connection lives as long as the library: the pages the scan
  // cached are given back, not kept for its lifetime.
  void restore_cache() {
    if (!cache_before_) return;
    (void)conn_.execute_batch("PRAGMA cache_size=" + std::to_string(*cache_before_) +
                              "; PRAGMA shrink_memory;");
    cache_before_.reset();
  }

  // Each batch's commit would otherwise copy the log into the database
  // (SQLite's automatic checkpoint), rewriting the same index pages once a
  // batch; a scan of many batches copies once, when it ends, so the next
  // save does not pay for it. Only speed hangs on these, so they may fail.
  void hold_checkpoints() {
    if (!many_ || checkpoints_before_) return;
    auto before = conn_.query_optional<std::int64_t>(
        "PRAGMA wal_autocheckpoint", {}, [](const sqlite::Row& row) { return row.integer(0); });
    if (!before || !*before || **before <= 0) return;
    checkpoints_before_ = **before;
    (void)conn_.execute_batch("PRAGMA wal_autocheckpoint=0");
  }
  void release_checkpoints() {
    if (!checkpoints_before_) return;
    (void)conn_.execute_batch("PRAGMA wal_autocheckpoint=" + std::to_string(*checkpoints_before_) +
                              "; PRAGMA wal_checkpoint(PASSIVE);");
    checkpoints_before_.reset();
  }

  sqlite::Connection& conn_;
  bool outer_ = false;
  bool large_ = false;
  bool many_ = false;
  std::size_t writes_ = 0;
  std::optional<std::int64_t> cache_before_;
  std::optional<std::int64_t> checkpoints_before_;
};

}  // namespace

namespace index {

sqlite::Result<IndexRow> row_to_index_row(const sqlite::Row& row) {
  IndexRow out;
  sqlite::ColumnReader r;
  r.get(out.id, row.text(0));
  r.get(out.path, row.text(1));
  r.get(out.body, row.text(2));
  r.get(out.created_at, row.integer(3));
  r.get(out.modified_at, row.integer(4));
  r.get(out.source, row.text(5));
  std::int64_t pinned = 0;
  r.get(pinned, row.integer(6));
  out.pinned = pinned != 0;
  r.get(out.archived_at, row.optional_integer(7));
  r.get(out.recording_ms, row.optional_integer(9));
  r.get(out.formatted_for, row.optional_integer(10));
  r.get(out.formatted_model, row.optional_text(11));
  std::optional<std::int64_t> revision;
  r.get(revision, row.optional_integer(12));
  out.revision = revision.value_or(1);
  if (r.error) return std::unexpected(std::move(*r.error));
  return out;
}

std::vector<std::string> rows_missing_from(const std::vector<PathStamp>& rows,
                                           const std::vector<VaultFile>& listed) {
  std::vector<std::string> missing;
  auto file = listed.begin();
  for (const auto& [path, stamp] : rows) {
    while (file != listed.end() && file->path < path) ++file;
    if (file == listed.end() || file->path != path) missing.push_back(path);
  }
  return missing;
}

LibraryResult<sqlite::Connection> open_index(const std::filesystem::path& index_path,
                                             files::Files& files) {
  std::error_code ec;
  const std::filesystem::path path = std::filesystem::absolute(index_path, ec);
  if (ec) return std::unexpected(files_error(ec));
  if (auto made = files::make_dirs(files, path.parent_path()); !made) {
    return std::unexpected(LibraryError(std::move(made.error())));
  }

  auto conn = sqlite::Connection::open(path);
  if (!conn) return std::unexpected(LibraryError(std::move(conn.error())));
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
    std::string rebuild = "DROP TABLE IF EXISTS notes; DROP TABLE IF EXISTS command_mutations;\n";
    rebuild += CREATE_NOTES;
    rebuild += "\n";
    rebuild += CREATE_COMMAND_MUTATIONS;
    rebuild += "\n";
    rebuild += CREATE_COMMAND_MUTATIONS_NOTE;
    rebuild += "\nPRAGMA user_version = " + std::to_string(INDEX_VERSION) + ";";
    if (auto done = conn->execute_batch(rebuild); !done) {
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

std::string new_note_id() { return uuid::hyphenated(uuid::new_v4()); }

namespace {

using Listing = VaultResult<std::vector<VaultFile>>;

// The walk of the folders and the read of the rows wait on different things
// (the file system, the index), so the walk runs on a thread of its own
// while `read_rows` runs here. A thread that cannot start walks here first.
std::pair<Listing, LibraryResult<void>> walk_beside(
    Library& library, std::optional<std::int64_t> sweep_before,
    const std::function<LibraryResult<void>()>& read_rows) {
  auto walk = [&library, sweep_before]() -> Listing {
    return sweep_before ? library.vault().list_sweeping(*sweep_before) : library.vault().list();
  };
  std::optional<Listing> listing;
  std::exception_ptr thrown;
  std::thread walker;
  try {
    walker = std::thread([&] {
      try {
        listing.emplace(walk());
      } catch (...) {
        thrown = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    listing.emplace(walk());
  }
  LibraryResult<void> read = [&]() -> LibraryResult<void> {
    try {
      return read_rows();
    } catch (...) {
      if (walker.joinable()) walker.join();
      throw;
    }
  }();
  if (walker.joinable()) walker.join();
  if (thrown) std::rethrow_exception(thrown);
  return {std::move(*listing), std::move(read)};
}

}  // namespace

LibraryResult<void> read_stamps(Library& library, std::vector<index::PathStamp>& rows) {
  rows.clear();
  auto read = library.conn().query(STAMPS, {}, [&](const sqlite::Row& row) -> sqlite::Result<void> {
    auto path = row.text(0);
    if (!path) return std::unexpected(std::move(path.error()));
    index::Stamp stamp;
    sqlite::ColumnReader r;
    r.get(stamp.modified_at, row.integer(1));
    r.get(stamp.size, row.integer(2));
    if (r.error) return std::unexpected(std::move(*r.error));
    rows.emplace_back(std::move(*path), stamp);
    return {};
  });
  if (!read) return std::unexpected(LibraryError(std::move(read.error())));
  return {};
}

LibraryResult<bool> scan_with(Library& library, std::optional<std::int64_t> sweep_before,
                              const ReadRows& read_rows) {
  // The scan rewrites and removes rows, so it is a writer like any other:
  // without the lock, a scan of a second library over the same folder could
  // run between a retitled note's rename and its row's move, drop the row
  // and start the note again at revision 1.
  WriteGuard lock = write_lock();
  // A retitling move cut short (by a kill, or a failure after the rename)
  // is finished first, so the row follows its file instead of starting over,
  // and the rows and the listing below both see it finished.
  const bool moved = move_journal::finish(library);
  std::vector<index::PathStamp> rows;
  auto [listing, read] = walk_beside(library, sweep_before, [&] { return read_rows(rows); });
  if (!listing) return std::unexpected(LibraryError(std::move(listing.error())));
  if (!read) return std::unexpected(std::move(read.error()));

  // The rows and the listing, both sorted by path, are walked side by side
  // rather than looked up one by one in a map of every row.
  std::vector<VaultFile>& files = *listing;
  const auto by_path = [](const VaultFile& a, const VaultFile& b) { return a.path < b.path; };
  if (!std::is_sorted(files.begin(), files.end(), by_path)) {
    std::sort(files.begin(), files.end(), by_path);
  }
  std::sort(rows.begin(), rows.end(),
            [](const index::PathStamp& a, const index::PathStamp& b) { return a.first < b.first; });
  const std::vector<std::string> missing = index::rows_missing_from(rows, files);
  std::vector<const VaultFile*> changed;
  auto next_row = rows.cbegin();
  for (const VaultFile& entry : files) {
    while (next_row != rows.cend() && next_row->first < entry.path) ++next_row;
    const bool has_row = next_row != rows.cend() && next_row->first == entry.path;
    if (entry.in_cloud) {
      // A placeholder's row stays as it was until the file arrives.
      if (!has_row) library.vault().fetch(entry.path);
      continue;
    }
    if (has_row && next_row->second.modified_at == entry.modified &&
        next_row->second.size == static_cast<std::int64_t>(entry.size)) {
      continue;
    }
    changed.push_back(&entry);
  }

  ScanWrites writes(library.conn(), files.size() >= index::SCAN_CACHE_FROM,
                    missing.size() + changed.size());
  bool wrote = moved;
  for (const std::string& path : missing) {
    wrote = true;
    if (auto begun = writes.before_write(); !begun) return writes.fail(std::move(begun.error()));
    if (auto gone = library.conn().execute(DELETE_AT_PATH, {path}); !gone) {
      return writes.fail(LibraryError(std::move(gone.error())));
    }
  }

  // Many changed files (a rebuild, a folder copied in) are read ahead on a
  // thread of their own while their rows are written here.
  std::optional<ReadAhead> ahead;
  if (changed.size() >= READ_AHEAD_FROM) {
    std::vector<std::string> paths;
    paths.reserve(changed.size());
    for (const VaultFile* entry : changed) paths.push_back(entry->path);
    ahead.emplace(library.vault(), std::move(paths));
  }
  for (const VaultFile* entry : changed) {
    wrote = true;
    if (auto begun = writes.before_write(); !begun) return writes.fail(std::move(begun.error()));
    LibraryResult<std::optional<IndexedRow>> indexed = std::optional<IndexedRow>{};
    if (!ahead) {
      indexed = index_file(library, *entry, IndexKnown{});
    } else if (auto facts = ahead->take()) {
      indexed = index_file(library, *entry, std::move(*facts));
    }  // else unreadable: tried again at the next scan, as index_file does
    if (!indexed) return writes.fail(std::move(indexed.error()));
  }
  if (auto done = writes.commit(); !done) return std::unexpected(std::move(done.error()));
  return wrote;
}

LibraryResult<void> scan(Library& library, std::optional<std::int64_t> sweep_before) {
  auto scanned = scan_with(library, sweep_before, [&library](std::vector<index::PathStamp>& rows) {
    return read_stamps(library, rows);
  });
  if (!scanned) return std::unexpected(std::move(scanned.error()));
  return {};
}

LibraryResult<void> index_file(Library& library, const VaultFile& entry) {
  auto indexed = index_file(library, entry, IndexKnown{});
  if (!indexed) return std::unexpected(std::move(indexed.error()));
  return {};
}

FileFacts file_facts(std::string_view text, const Vault* vault) {
  FrontBlock::Parsed parsed = FrontBlock::parse(text);
  const FrontBlock block = parsed.block.value_or(FrontBlock{});
  FileFacts facts;
  facts.body = std::move(parsed.body);
  facts.title = title_of(facts.body);
  if (auto id = block.get_text("id"); id && !text::trim(*id).empty()) facts.id = std::move(*id);
  if (auto created = block.get_text("created")) facts.created_at = dates::parse_date(*created);
  if (auto archived = block.get_text("archived")) facts.archived_at = dates::parse_date(*archived);
  facts.archived = block.get_bool("archived");
  facts.source = block.get_text("source").value_or(default_source());
  facts.pinned = block.get_bool("pinned");
  if (vault && facts.id) facts.id_sidecar = read_sidecar(*vault, *facts.id).value_or(Sidecar{});
  return facts;
}

LibraryResult<std::optional<IndexedRow>> index_file(Library& library, const VaultFile& entry,
                                                    IndexKnown known) {
  // A text handed in is the one a read would give: the vault reads only
  // UTF-8, and takes a file that is not for one it cannot read.
  if (known.text) {
    if (!text::valid_utf8(*known.text)) return std::optional<IndexedRow>{};
    return index_file(library, entry, file_facts(*known.text), known);
  }
  auto got = library.vault().read(entry.path);
  if (!got) return std::optional<IndexedRow>{};  // tried again at the next scan
  return index_file(library, entry, file_facts(*got), known);
}

LibraryResult<std::optional<IndexedRow>> index_file(Library& library, const VaultFile& entry,
                                                    FileFacts facts, IndexKnown known) {
  Vault& vault = library.vault();
  sqlite::Connection& conn = library.conn();
  std::string& body = facts.body;

  // A row the caller knows is taken as found; any other is looked up.
  auto known_row = [&](std::string_view id) -> const std::optional<IndexRow>* {
    return known.id && *known.id == id ? &known.id_row : nullptr;
  };
  std::optional<IndexRow> path_row;
  if (known.id_row_at_path && known.id_row) {
    path_row = known.id_row;
  } else {
    auto found = row_at_path(conn, entry.path);
    if (!found) return std::unexpected(LibraryError(std::move(found.error())));
    path_row = std::move(*found);
  }

  // The id: the file's own, unless another file that still exists holds it
  // (then this one is a copy and gets a fresh id until it is saved).
  // The row of an id is looked up once: a row the caller knows, the path
  // row's own id and the holder of the file's id need no second query.
  std::optional<IndexRow> found;
  auto row_of = [&](std::string_view wanted) -> LibraryResult<const IndexRow*> {
    if (const std::optional<IndexRow>* row = known_row(wanted)) return *row ? &**row : nullptr;
    if (path_row && path_row->id == wanted) return &*path_row;
    auto row = library.find_row(wanted);
    if (!row) return std::unexpected(std::move(row.error()));
    found = std::move(*row);
    return found ? &*found : nullptr;
  };
  std::string id;
  bool id_from_file = false;
  const IndexRow* id_row = nullptr;
  const std::optional<std::string>& file_id = facts.id;
  if (file_id) {
    auto holder = row_of(*file_id);
    if (!holder) return std::unexpected(std::move(holder.error()));
    if (!*holder || (*holder)->path == entry.path || !vault.exists((*holder)->path)) {
      id = *file_id;
      id_from_file = true;
      id_row = *holder;
    } else {
      id = new_note_id();
    }
  } else if (path_row) {
    id = path_row->id;
    id_row = &*path_row;
  } else {
    id = new_note_id();
  }
  if (!id_from_file && id_row == nullptr) {
    // A fresh id (the copy's, or one for a file without any).
    auto fresh = row_of(id);
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    id_row = *fresh;
  }
  const IndexRow* prior = id_row ? id_row : (path_row ? &*path_row : nullptr);

  std::int64_t revision =
      !prior ? 1 : (prior->body == body ? prior->revision : next_revision(prior->revision));
  if (known.revision) revision = *known.revision;

  std::int64_t created_at = entry.modified;
  if (facts.created_at) {
    created_at = *facts.created_at;
  } else if (prior) {
    created_at = prior->created_at;
  }

  std::optional<std::int64_t> archived_at = facts.archived_at;
  if (!archived_at && facts.archived) archived_at = entry.modified;

  std::string& source = facts.source;
  const bool pinned = facts.pinned;
  const std::string& title = facts.title;
  // The sidecar read with the file is its own id's; another id's is read.
  Sidecar sidecar = facts.id_sidecar && file_id && *file_id == id
                        ? std::move(*facts.id_sidecar)
                        : read_sidecar(vault, id).value_or(Sidecar{});

  // Inside a scan's batch the row is a savepoint of the batch; on its own
  // it is an immediate transaction. In a batch the rows above were looked
  // up under its write lock, so a row that replaces none (every row of a
  // rebuild) is one insert, which SQLite makes whole or not at all by
  // itself: it needs no delete and no savepoint.
  const bool in_batch = conn.in_transaction();
  const bool replaces = !in_batch || path_row || id_row;
  if (replaces) {
    if (auto begun = conn.execute(in_batch ? "SAVEPOINT index_file" : "BEGIN IMMEDIATE"); !begun) {
      return std::unexpected(LibraryError(std::move(begun.error())));
    }
  }
  auto write = [&]() -> sqlite::Result<void> {
    if (replaces) {
      if (auto r = conn.execute(DELETE_PATH_OR_ID, {entry.path, id}); !r) {
        return std::unexpected(std::move(r.error()));
      }
    }
    auto inserted =
        conn.execute(INSERT_ROW, {id, entry.path, body, created_at, entry.modified, source, pinned,
                                  archived_at, id_from_file, sidecar.recording_ms,
                                  sidecar.formatted_for, sidecar.formatted_model, revision, title,
                                  static_cast<std::int64_t>(entry.size)});
    if (!inserted) return std::unexpected(std::move(inserted.error()));
    if (!replaces) return {};
    if (auto r = conn.execute(in_batch ? "RELEASE index_file" : "COMMIT"); !r) {
      return std::unexpected(std::move(r.error()));
    }
    return {};
  };
  if (auto written = write(); !written) {
    // The row is replaced whole or not at all.
    if (!replaces) {
      // The failed insert was undone by SQLite alone.
    } else if (in_batch) {
      if (conn.in_transaction()) {
        (void)conn.execute("ROLLBACK TO index_file");
        (void)conn.execute("RELEASE index_file");
      }
    } else if (conn.in_transaction()) {
      (void)conn.execute("ROLLBACK");
    }
    return std::unexpected(LibraryError(std::move(written.error())));
  }
  // The row as a read of it would give it back.
  IndexRow row{.id = std::move(id),
               .path = entry.path,
               .body = std::move(body),
               .created_at = created_at,
               .modified_at = entry.modified,
               .source = std::move(source),
               .pinned = pinned,
               .archived_at = archived_at,
               .recording_ms = sidecar.recording_ms,
               .formatted_for = sidecar.formatted_for,
               .formatted_model = sidecar.formatted_model,
               .revision = revision};
  return std::optional<IndexedRow>(IndexedRow{std::move(row), std::move(sidecar)});
}

// ---- The library's queries of `notes`

LibraryResult<std::vector<IndexRow>> Library::list_rows() {
  std::vector<IndexRow> rows;
  auto read = conn_.query(LIST_ROWS, {}, [&](const sqlite::Row& row) -> sqlite::Result<void> {
    auto r = index::row_to_index_row(row);
    if (!r) return std::unexpected(std::move(r.error()));
    rows.push_back(std::move(*r));
    return {};
  });
  if (!read) return std::unexpected(LibraryError(std::move(read.error())));
  return rows;
}

LibraryResult<std::vector<IndexRow>> Library::list_rows_stamped(
    std::vector<index::PathStamp>& stamps) {
  std::vector<IndexRow> rows;
  stamps.clear();
  auto read = conn_.query(LIST_ROWS_SIZED, {}, [&](const sqlite::Row& row) -> sqlite::Result<void> {
    auto r = index::row_to_index_row(row);
    if (!r) return std::unexpected(std::move(r.error()));
    auto size = row.integer(13);
    if (!size) return std::unexpected(std::move(size.error()));
    stamps.emplace_back(r->path, index::Stamp{r->modified_at, *size});
    rows.push_back(std::move(*r));
    return {};
  });
  if (!read) return std::unexpected(LibraryError(std::move(read.error())));
  return rows;
}

LibraryResult<std::optional<IndexRow>> Library::find_row(std::string_view id) {
  auto row = conn_.query_optional<IndexRow>(ROW_BY_ID, {id}, index::row_to_index_row);
  if (!row) return std::unexpected(LibraryError(std::move(row.error())));
  return std::move(*row);
}

LibraryResult<bool> Library::image_in_use(std::string_view text) {
  auto found = conn_.query_optional<std::int64_t>(
      IMAGE_IN_USE, {text}, [](const sqlite::Row& row) { return row.integer(0); });
  if (!found) return std::unexpected(LibraryError(std::move(found.error())));
  return found->value_or(0) != 0;
}

void Library::delete_row_at(std::string_view id, std::string_view path, bool versions_copied) {
  (void)vault_->remove(path);
  if (versions_copied) remove_versions(*vault_, path);
  remove_sidecar(*vault_, id);
  // Only while the row still has this id and path: it may have moved on.
  (void)conn_.execute(DELETE_ID_AT_PATH, {id, path});
}

}  // namespace quarl::library
