// The scan: the index brought into line with the vault's listing, its
// writes committed in batches.

#include <algorithm>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "library/store/index.h"
#include "library/store/library.h"
#include "library/store/move_journal.h"
#include "library/store/read_ahead.h"
#include "library/store/sidecar_journal.h"
#include "library/store/write_lock.h"

namespace quarl::library {

namespace {

constexpr std::string_view STAMPS = "SELECT path, modified_at, size FROM notes";
constexpr std::string_view DELETE_AT_PATH = "DELETE FROM notes WHERE path = ?1";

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

namespace index {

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

}  // namespace index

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
                              const ReadRows& read_rows, const IndexProgress& progress) {
  // The scan rewrites and removes rows, so it is a writer like any other:
  // without the lock, a scan of a second library over the same folder could
  // run between a retitled note's rename and its row's move, drop the row
  // and start the note again at revision 1.
  WriteGuard lock = write_lock();
  // A retitling move cut short (by a kill, or a failure after the rename)
  // is finished first, so the row follows its file instead of starting over,
  // and the rows and the listing below both see it finished.
  const bool moved = move_journal::finish(library);
  // So is a whole note cut short between its file and its sidecar; a note
  // whose sidecar it put in place is indexed again, whatever its stamp.
  const std::optional<std::string> settled = sidecar_journal::settle(library);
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
        next_row->second.size == static_cast<std::int64_t>(entry.size) &&
        (!settled || *settled != entry.path)) {
      continue;
    }
    changed.push_back(&entry);
  }

  ScanWrites writes(library.conn(), files.size() >= index::SCAN_CACHE_FROM,
                    missing.size() + changed.size());
  bool wrote = moved || settled;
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
  const std::uint64_t to_index = changed.size();
  std::uint64_t indexed_so_far = 0;
  if (progress && to_index > 0) progress(0, to_index);
  for (const VaultFile* entry : changed) {
    if (progress && indexed_so_far > 0 && indexed_so_far % INDEX_PROGRESS_EVERY == 0) {
      progress(indexed_so_far, to_index);
    }
    ++indexed_so_far;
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
  if (progress && to_index > 0) progress(to_index, to_index);
  return wrote;
}

LibraryResult<void> scan(Library& library, std::optional<std::int64_t> sweep_before,
                         const IndexProgress& progress) {
  auto scanned = scan_with(
      library, sweep_before,
      [&library](std::vector<index::PathStamp>& rows) { return read_stamps(library, rows); },
      progress);
  if (!scanned) return std::unexpected(std::move(scanned.error()));
  return {};
}

}  // namespace quarl::library
