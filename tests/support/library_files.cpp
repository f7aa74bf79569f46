/*
 * Sets up and inspects a real library on disk for tests. A test puts note files in place with
 * chosen times, opens a library over them with a clock it controls, then checks the outcome
 * through a folder listing, the vault or a second index connection. Failures reported by these
 * steps are thrown as std::runtime_error, so a test stops at the broken step.
 */
#include "support/library_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "support/fake_clock.h"
#include "support/faulty_vault.h"

namespace quarl::testing {

// The time is split for the system call: 1'600'000'000'123 becomes 1'600'000'000 s and 123'000'000
// ns. UTIME_OMIT leaves the access time alone, and a symbolic link gets the time itself, not its
// target.
void set_mtime_ms(const std::filesystem::path& p, std::int64_t ms) {
  struct timespec t[2] = {{0, UTIME_OMIT},
                          {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000}};
  if (::utimensat(AT_FDCWD, p.c_str(), t, AT_SYMLINK_NOFOLLOW) != 0) {
    throw std::runtime_error("cannot set the time of " + p.string());
  }
}

std::vector<std::string> note_files_in(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  if (!fs::exists(root)) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::end(it); ++it) {
    // Skipped at whatever depth it turns up; recursion has to be turned off before the iterator
    // advances.
    if (it->path().filename() == ".quarl") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) out.push_back(fs::relative(it->path(), root).generic_string());
  }
  // Directory iteration has no fixed order; sorting lets a test compare with a literal list.
  std::sort(out.begin(), out.end());
  return out;
}

library::PlaceholderWait no_wait() {
  auto clock = std::make_shared<FakeClock>();
  // A plain pointer, because the clock owns this callback: a shared one would form a cycle and
  // never be freed.
  clock->on_sleep = [c = clock.get()](std::size_t) { c->advance(std::chrono::hours(1)); };
  library::PlaceholderWait w;
  w.clock = clock;
  return w;
}

// With create off, a missing index is an error instead of a new, empty database.
sqlite::Connection open_db(const std::filesystem::path& index) {
  auto db = sqlite::Connection::open(index, {.create = false});
  if (!db) throw std::runtime_error("cannot open " + index.string() + ": " + db.error().message);
  return std::move(*db);
}

std::optional<std::int64_t> query_int(sqlite::Connection& db, const std::string& sql) {
  auto v =
      db.query_optional<std::int64_t>(sql, {}, [](const sqlite::Row& r) { return r.integer(0); });
  if (!v) throw std::runtime_error(sql + ": " + v.error().message);
  return *v;
}

std::optional<std::string> query_text(sqlite::Connection& db, const std::string& sql) {
  auto v = db.query_optional<std::string>(sql, {}, [](const sqlite::Row& r) { return r.text(0); });
  if (!v) throw std::runtime_error(sql + ": " + v.error().message);
  return *v;
}

void LibraryFolder::note(const std::string& path, const std::string& text, std::int64_t mtime) {
  // Write first, then set the time: writing would replace it with the present.
  write_file(root / path, text);
  set_mtime_ms(root / path, mtime);
}

library::Library LibraryFolder::open(bool owned) {
  auto vault = library::FsVault::create(root, files::system(), no_wait());
  if (!vault) throw std::runtime_error(vault.error().text);
  // The clock reads clock_ms through `this`, so the fixture must outlive the library.
  auto lib = library::Library::open_at(std::move(*vault), db_path, owned, files::folder_locks(),
                                       wall_clock([this] { return clock_ms; }));
  if (!lib) throw std::runtime_error(lib.error().text());
  return std::move(*lib);
}

library::Library LibraryFolder::open_faulty(bool owned) {
  auto fs_vault = library::FsVault::create(root, files::system(), no_wait());
  if (!fs_vault) throw std::runtime_error(fs_vault.error().text);
  auto vault = std::make_unique<FaultyVault>(std::move(*fs_vault));
  // Taken before the vault is moved away; the object stays where it is, but the library side then
  // owns it, so `faults` is only for use while that library lives.
  faults = vault.get();
  auto lib = library::Library::open_at(std::move(vault), db_path, owned, files::folder_locks(),
                                       wall_clock([this] { return clock_ms; }));
  if (!lib) throw std::runtime_error(lib.error().text());
  return std::move(*lib);
}

std::int64_t LibraryFolder::mtime(const std::string& path) const {
  auto entry = library::FsVault(root, files::system(),
                                library::PlaceholderWait{.clock = clock::system_shared()})
                   .stat(path);
  if (!entry) throw std::runtime_error(entry.error().text);
  return entry->modified;
}

Note ok(library::LibraryResult<Note> note) {
  if (!note) throw std::runtime_error(note.error().text());
  return std::move(*note);
}

Note some(library::LibraryResult<std::optional<Note>> note) {
  if (!note) throw std::runtime_error(note.error().text());
  // The call succeeded but answered no note, told apart from a failure by its own message.
  if (!*note) throw std::runtime_error("no note");
  return std::move(**note);
}

}  // namespace quarl::testing
