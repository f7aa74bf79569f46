#include "support/sqlite_unflushed.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace quarl::testing {
namespace {

sqlite3_vfs* real_vfs = nullptr;
sqlite3_vfs unflushed_vfs;

// One change of a file since its last flush: the bytes it replaced at
// `offset` (those the file had there) and the file's size before it.
struct Change {
  sqlite3_int64 offset = 0;
  std::string replaced;
  sqlite3_int64 size_before = 0;
};

struct Unflushed {
  int flags = 0;  // the file's open flags, to open it again to put it back
  std::vector<Change> changes;
};

// Everything below is guarded by this one lock.
std::mutex state_lock;
bool cut = false;
// By file name: the changes no flush made durable.
std::map<std::string, Unflushed> unflushed;
// The open files, by handle: their names and flags.
std::map<const sqlite3_file*, std::pair<std::string, int>> open_files;
// Each real set of methods, by the copy handed out in its place.
std::map<const sqlite3_io_methods*, const sqlite3_io_methods*> real_of;

const sqlite3_io_methods* real_methods(sqlite3_file* file) { return real_of.at(file->pMethods); }

// Notes the bytes [from, to) of `file` as the change's, before it is made.
void note_change(sqlite3_file* file, const sqlite3_io_methods* real, sqlite3_int64 from,
                 sqlite3_int64 to) {
  auto named = open_files.find(file);
  if (named == open_files.end()) return;  // a temporary file: no name to put back
  sqlite3_int64 size = 0;
  if (real->xFileSize(file, &size) != SQLITE_OK) return;
  Change change{.offset = from, .replaced = {}, .size_before = size};
  const sqlite3_int64 end = std::min(to, size);
  if (end > from) {
    change.replaced.resize(static_cast<std::size_t>(end - from));
    (void)real->xRead(file, change.replaced.data(), static_cast<int>(end - from), from);
  }
  Unflushed& u = unflushed[named->second.first];
  u.flags = named->second.second;
  u.changes.push_back(std::move(change));
}

int write_noted(sqlite3_file* file, const void* bytes, int amount, sqlite3_int64 offset) {
  std::lock_guard guard(state_lock);
  const sqlite3_io_methods* real = real_methods(file);
  if (cut) return SQLITE_IOERR_WRITE;
  note_change(file, real, offset, offset + amount);
  return real->xWrite(file, bytes, amount, offset);
}

int truncate_noted(sqlite3_file* file, sqlite3_int64 size) {
  std::lock_guard guard(state_lock);
  const sqlite3_io_methods* real = real_methods(file);
  if (cut) return SQLITE_IOERR_TRUNCATE;
  note_change(file, real, size, INT64_MAX);
  return real->xTruncate(file, size);
}

// What a flush makes durable, without waiting for the disk.
int sync_noted(sqlite3_file* file, int) {
  std::lock_guard guard(state_lock);
  if (cut) return SQLITE_IOERR_FSYNC;
  if (auto named = open_files.find(file); named != open_files.end()) {
    unflushed.erase(named->second.first);
  }
  return SQLITE_OK;
}

int close_noted(sqlite3_file* file) {
  std::lock_guard guard(state_lock);
  const sqlite3_io_methods* real = real_methods(file);
  open_files.erase(file);
  return real->xClose(file);
}

// The real file's methods with the changes noted and a flush that only
// notes, one copy for each set the real file system hands out; the file
// itself stays the real one.
const sqlite3_io_methods* unflushed_methods(const sqlite3_io_methods* real) {
  static std::map<const sqlite3_io_methods*, std::unique_ptr<sqlite3_io_methods>> copies;
  auto& copy = copies[real];
  if (!copy) {
    copy = std::make_unique<sqlite3_io_methods>(*real);
    copy->xWrite = write_noted;
    copy->xTruncate = truncate_noted;
    copy->xSync = sync_noted;
    copy->xClose = close_noted;
    real_of[copy.get()] = real;
  }
  return copy.get();
}

int open_unflushed(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags,
                   int* out_flags) {
  const int rc = real_vfs->xOpen(real_vfs, name, file, flags, out_flags);
  std::lock_guard guard(state_lock);
  if (file->pMethods != nullptr) {
    if (name != nullptr) open_files[file] = {name, flags};
    file->pMethods = unflushed_methods(file->pMethods);
  }
  return rc;
}

int delete_unflushed(sqlite3_vfs*, const char* name, int sync_dir) {
  std::lock_guard guard(state_lock);
  if (cut) return SQLITE_IOERR_DELETE;
  unflushed.erase(name);
  return real_vfs->xDelete(real_vfs, name, sync_dir);
}

// Puts one file back as its last flush left it, its last change first.
void put_back(const std::string& name, const Unflushed& u) {
  std::vector<char> memory(static_cast<std::size_t>(real_vfs->szOsFile));
  auto* file = reinterpret_cast<sqlite3_file*>(memory.data());
  const int flags = (u.flags & ~(SQLITE_OPEN_CREATE | SQLITE_OPEN_EXCLUSIVE |
                                 SQLITE_OPEN_DELETEONCLOSE | SQLITE_OPEN_READONLY)) |
                    SQLITE_OPEN_READWRITE;
  int out = 0;
  if (real_vfs->xOpen(real_vfs, name.c_str(), file, flags, &out) != SQLITE_OK) {
    if (file->pMethods != nullptr) file->pMethods->xClose(file);
    throw std::runtime_error("cannot open " + name + " to put it back");
  }
  for (auto c = u.changes.rbegin(); c != u.changes.rend(); ++c) {
    if (!c->replaced.empty()) {
      (void)file->pMethods->xWrite(file, c->replaced.data(), static_cast<int>(c->replaced.size()),
                                   c->offset);
    }
    (void)file->pMethods->xTruncate(file, c->size_before);
  }
  file->pMethods->xClose(file);
}

}  // namespace

void sqlite_without_flushes() {
  static std::once_flag once;
  std::call_once(once, [] {
    real_vfs = sqlite3_vfs_find(nullptr);
    if (real_vfs == nullptr) throw std::runtime_error("SQLite has no file system");
    unflushed_vfs = *real_vfs;
    unflushed_vfs.zName = "quarl-unflushed";
    unflushed_vfs.pNext = nullptr;
    unflushed_vfs.xOpen = open_unflushed;
    unflushed_vfs.xDelete = delete_unflushed;
    if (sqlite3_vfs_register(&unflushed_vfs, 1) != SQLITE_OK) {
      throw std::runtime_error("SQLite refused the unflushed file system");
    }
  });
}

void index_power_cut() {
  std::lock_guard guard(state_lock);
  cut = true;
}

void index_power_back() {
  std::lock_guard guard(state_lock);
  for (const auto& [file, named] : open_files) {
    if (unflushed.contains(named.first)) {
      throw std::logic_error(named.first + " is still open as the power comes back");
    }
  }
  for (const auto& [name, u] : unflushed) put_back(name, u);
  unflushed.clear();
  cut = false;
}

}  // namespace quarl::testing
