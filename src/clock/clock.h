#pragma once
// Every reading of the time and every wait goes through a Clock, so a test
// can hand any part of the program a clock of its own and a wait of three
// seconds or ten minutes takes no time at all.
//
// Two timelines: the wall clock, for the times the program stores and
// shows, and the monotonic one, for deadlines and waits, which never jumps
// when the system's time is set.

#include <chrono>
#include <cstdint>
#include <memory>

namespace quarl::clock {

class Clock {
 public:
  virtual ~Clock() = default;

  // Whole milliseconds since 1970-01-01 00:00 UTC, truncated; a clock set
  // before 1970 reads 0.
  virtual std::int64_t now_ms() = 0;
  // The monotonic time, for deadlines.
  virtual std::chrono::steady_clock::time_point monotonic() = 0;
  // Blocks the calling thread for about `d` (nothing for zero or less).
  virtual void sleep(std::chrono::steady_clock::duration d) = 0;
};

// `clock` for a holder that keeps a shared clock, owning nothing: the
// caller's clock outlives the holder.
inline std::shared_ptr<Clock> borrowed(Clock& clock) {
  return std::shared_ptr<Clock>(std::shared_ptr<void>(), &clock);
}

// The system's clock, one for the process and never destroyed.
Clock& system();
// The same, for holders that keep a shared clock.
std::shared_ptr<Clock> system_shared();

// `given`, or the system's when it is empty: for the assembly and tests
// only, since below the assembly every clock is handed in.
inline std::shared_ptr<Clock> or_system(std::shared_ptr<Clock> given) {
  return given ? std::move(given) : system_shared();
}

}  // namespace quarl::clock
