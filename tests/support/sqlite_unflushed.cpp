#include "support/sqlite_unflushed.h"

#include <sqlite3.h>

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace quarl::testing {
namespace {

sqlite3_vfs* real_vfs = nullptr;
sqlite3_vfs unflushed_vfs;

int no_sync(sqlite3_file*, int) { return SQLITE_OK; }

// The real file's methods with a sync that does nothing, one copy for each
// set the real file system hands out; the file itself stays the real one.
const sqlite3_io_methods* unflushed(const sqlite3_io_methods* real) {
  static std::mutex lock;
  static std::map<const sqlite3_io_methods*, std::unique_ptr<sqlite3_io_methods>> copies;
  std::lock_guard guard(lock);
  auto& copy = copies[real];
  if (!copy) {
    copy = std::make_unique<sqlite3_io_methods>(*real);
    copy->xSync = no_sync;
  }
  return copy.get();
}

int open_unflushed(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags,
                   int* out_flags) {
  const int rc = real_vfs->xOpen(real_vfs, name, file, flags, out_flags);
  if (file->pMethods != nullptr) file->pMethods = unflushed(file->pMethods);
  return rc;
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
    if (sqlite3_vfs_register(&unflushed_vfs, 1) != SQLITE_OK) {
      throw std::runtime_error("SQLite refused the unflushed file system");
    }
  });
}

}  // namespace quarl::testing
