#pragma once
// A clock for tests: nothing moves until a sleep moves both timelines by
// what was asked, so a wait of minutes takes no time and its steps can be
// counted. The wall time can also be read from the test's own variable.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "clock/clock.h"

namespace quarl::testing {

class FakeClock final : public clock::Clock {
 public:
  using Duration = std::chrono::steady_clock::duration;

  explicit FakeClock(std::int64_t wall_ms = 1'700'000'000'000) : wall_ms_(wall_ms) {}

  std::int64_t now_ms() override {
    std::lock_guard lock(mu_);
    return wall_ ? wall_() : wall_ms_;
  }
  std::chrono::steady_clock::time_point monotonic() override {
    std::lock_guard lock(mu_);
    return steady_;
  }
  void sleep(Duration d) override {
    std::function<void(std::size_t)> hook;
    std::size_t n = 0;
    {
      std::lock_guard lock(mu_);
      sleeps_.push_back(d);
      steady_ += d;
      wall_ms_ += std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
      hook = on_sleep;
      n = sleeps_.size();
    }
    if (hook) hook(n);
  }

  // Moves both timelines without a sleep.
  void advance(Duration d) {
    std::lock_guard lock(mu_);
    steady_ += d;
    wall_ms_ += std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  }
  void set_wall_ms(std::int64_t ms) {
    std::lock_guard lock(mu_);
    wall_ms_ = ms;
  }
  // The wall time read from elsewhere from now on (a test's variable).
  void read_wall_from(std::function<std::int64_t()> wall) {
    std::lock_guard lock(mu_);
    wall_ = std::move(wall);
  }

  std::vector<Duration> sleeps() const {
    std::lock_guard lock(mu_);
    return sleeps_;
  }
  void clear_sleeps() {
    std::lock_guard lock(mu_);
    sleeps_.clear();
  }
  // The time since the clock was made, by the monotonic timeline.
  Duration elapsed() const {
    std::lock_guard lock(mu_);
    return steady_ - std::chrono::steady_clock::time_point{};
  }

  // Run after each sleep with the number of sleeps so far (set before the
  // clock is used from several threads).
  std::function<void(std::size_t)> on_sleep;

 private:
  mutable std::mutex mu_;
  std::int64_t wall_ms_;
  std::function<std::int64_t()> wall_;
  std::chrono::steady_clock::time_point steady_{};
  std::vector<Duration> sleeps_;
};

// A shared fake clock whose wall time is `wall()`.
inline std::shared_ptr<FakeClock> wall_clock(std::function<std::int64_t()> wall) {
  auto c = std::make_shared<FakeClock>();
  c->read_wall_from(std::move(wall));
  return c;
}

}  // namespace quarl::testing
