/*
 * Implements Clock over the standard system and steady clocks, and hands out one instance for the
 * whole process, made on first use.
 */
#include "clock/clock.h"

#include <thread>

namespace quarl::clock {

namespace {

class SystemClock final : public Clock {
 public:
  std::int64_t now_ms() override {
    using namespace std::chrono;
    const auto since_epoch = system_clock::now().time_since_epoch();
    if (since_epoch.count() < 0) return 0;
    return static_cast<std::int64_t>(duration_cast<milliseconds>(since_epoch).count());
  }
  std::chrono::steady_clock::time_point monotonic() override {
    return std::chrono::steady_clock::now();
  }
  void sleep(std::chrono::steady_clock::duration d) override {
    if (d > std::chrono::steady_clock::duration::zero()) std::this_thread::sleep_for(d);
  }
};

}  // namespace

std::shared_ptr<Clock> system_shared() {
  // Never destroyed, so a thread that outlives main() still reads it.
  static auto* const shared = new std::shared_ptr<Clock>(std::make_shared<SystemClock>());
  // The copy shares ownership, so a holder letting go of it never ends the clock.
  return *shared;
}

Clock& system() {
  // The raw pointer stays valid because the shared owner is never destroyed.
  static Clock* const clock = system_shared().get();
  return *clock;
}

}  // namespace quarl::clock
