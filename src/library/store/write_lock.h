#pragma once
// The library's write lock: one for the whole process, across every open
// library, held for the whole run of any operation that changes notes.
// It is re-entrant per thread: an operation that calls another writing
// operation on the same thread runs on, and the lock is released only when
// the outermost guard goes. Between threads it admits one writer at a time.
// Reads take no write lock.

#include <cstdint>

#include "base/thread_annotations.h"

namespace quarl::library {

// The lock as the thread safety analysis sees it (base/thread_annotations.h):
// a function that expects its caller to hold the lock is declared
// REQUIRES(library_writes). The analysis cannot follow the re-entry, so an
// operation that writes calls such functions rather than the outer,
// lock-taking ones.
class CAPABILITY("library write lock") WriteLockCapability {};
extern WriteLockCapability library_writes;

class SCOPED_CAPABILITY WriteGuard {
 public:
  WriteGuard(WriteGuard&& other) noexcept;
  WriteGuard& operator=(WriteGuard&&) = delete;
  WriteGuard(const WriteGuard&) = delete;
  ~WriteGuard() RELEASE();

 private:
  friend WriteGuard write_lock() ACQUIRE(library_writes);
  explicit WriteGuard(bool locked) : locked_(locked) {}

  bool locked_;         // this guard took the process-wide mutex
  bool counts_ = true;  // false once moved from
};

// Takes the lock, waiting as long as it takes unless this thread holds it
// already. A guard must be dropped on the thread that took it.
WriteGuard write_lock() ACQUIRE(library_writes);

// How deep this thread holds the lock now (0 when it does not).
std::uint32_t write_lock_depth();

}  // namespace quarl::library
