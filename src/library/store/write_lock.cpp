#include "library/store/write_lock.h"

#include <mutex>

namespace quarl::library {

WriteLockCapability library_writes;

namespace {

std::mutex& write_mutex() {
  static std::mutex mu;
  return mu;
}

thread_local std::uint32_t depth = 0;

}  // namespace

// The analysis is told of the lock through the declaration; the body takes
// the mutex only at the outermost hold, which it cannot follow.
WriteGuard write_lock() NO_THREAD_SAFETY_ANALYSIS {
  bool locked = false;
  if (depth == 0) {
    write_mutex().lock();
    locked = true;
  }
  ++depth;
  return WriteGuard(locked);
}

std::uint32_t write_lock_depth() { return depth; }

WriteGuard::WriteGuard(WriteGuard&& other) noexcept
    : locked_(other.locked_), counts_(other.counts_) {
  other.locked_ = false;
  other.counts_ = false;
}

WriteGuard::~WriteGuard() NO_THREAD_SAFETY_ANALYSIS {
  if (!counts_) return;
  if (depth > 0) --depth;
  if (locked_) write_mutex().unlock();
}

}  // namespace quarl::library
