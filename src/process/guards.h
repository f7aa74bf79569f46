#pragma once
// The busy marks of long operations, for the whole process. A capture
// ("capturing") and a language-model run ("busy") each hold a mark while
// they work; the exit records "shutdown" and then waits, at most 2 seconds,
// until no mark is held, so an operation that is ending gets its moment to
// finish before the threads are stopped. The wait never takes longer than
// its timeout, and nothing depends on its answer.

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

#include "clock/clock.h"

namespace quarl::guards {

inline constexpr std::chrono::milliseconds EXIT_WAIT{2000};
inline constexpr std::chrono::milliseconds LOOK_EVERY{20};

class Registry;

// One long operation's mark: held until end() or until it is destroyed,
// whichever comes first. Ending it twice is nothing.
class [[nodiscard]] Mark {
 public:
  Mark(Mark&& other) noexcept;
  Mark& operator=(Mark&& other) noexcept;
  Mark(const Mark&) = delete;
  Mark& operator=(const Mark&) = delete;
  ~Mark() { end(); }

  void end();

 private:
  friend class Registry;
  explicit Mark(Registry* registry) : registry_(registry) {}
  Registry* registry_ = nullptr;
};

class Registry {
 public:
  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Records `name` as the mark begun last and holds a mark for it.
  Mark enter(std::string name);

  // Yes as soon as no mark is held, no once `timeout` has passed first. It
  // looks at once, then every `every`; the last look is at the deadline.
  // The time is read and slept by `clock`, the waiter's own: the exit's, or
  // a test's.
  bool wait_idle(clock::Clock& clock, std::chrono::milliseconds timeout,
                 std::chrono::milliseconds every = LOOK_EVERY);

  // The name given to the last enter(), held or not; none before the first.
  std::optional<std::string> last_begun() const;
  // How many marks are held.
  std::size_t held() const;

 private:
  friend class Mark;
  void release();

  mutable std::mutex mutex_;
  std::optional<std::string> last_begun_;  // guarded by mutex_
  std::size_t held_ = 0;                   // guarded by mutex_
};

// The process's registry, made on first use and never destroyed, so a mark
// ending on a thread that outlives main() still finds it.
Registry& registry();

inline Mark enter(std::string name) { return registry().enter(std::move(name)); }
inline bool wait_idle(clock::Clock& clock, std::chrono::milliseconds timeout) {
  return registry().wait_idle(clock, timeout);
}

}  // namespace quarl::guards
