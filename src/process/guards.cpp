/*
 * Counts the held marks under one mutex, so a waiter can tell when none is left. enter() adds one
 * and returns the Mark whose end() takes it off through release(). Moving a mark empties the
 * source, so the count drops once.
 */
#include "process/guards.h"

#include <algorithm>

namespace quarl::guards {

Mark::Mark(Mark&& other) noexcept : registry_(other.registry_) { other.registry_ = nullptr; }

Mark& Mark::operator=(Mark&& other) noexcept {
  if (this != &other) {
    // The mark held so far is released first; otherwise its count would stay and wait_idle() would
    // run to its timeout.
    end();
    registry_ = other.registry_;
    other.registry_ = nullptr;
  }
  return *this;
}

void Mark::end() {
  if (registry_ != nullptr) registry_->release();
  registry_ = nullptr;
}

Mark Registry::enter(std::string name) {
  std::lock_guard lock(mutex_);
  last_begun_ = std::move(name);
  ++held_;
  return Mark(this);
}

void Registry::release() {
  std::lock_guard lock(mutex_);
  if (held_ > 0) --held_;
}

bool Registry::wait_idle(clock::Clock& clock, std::chrono::milliseconds timeout,
                         std::chrono::milliseconds every) {
  const auto deadline = clock.monotonic() + timeout;
  while (true) {
    if (held() == 0) return true;
    const auto now = clock.monotonic();
    if (now >= deadline) return false;
    // The last sleep is cut to the time left: with 10 ms to go it sleeps 10, not 20.
    clock.sleep(std::min<std::chrono::steady_clock::duration>(every, deadline - now));
  }
}

std::optional<std::string> Registry::last_begun() const {
  std::lock_guard lock(mutex_);
  return last_begun_;
}

std::size_t Registry::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

Registry& registry() {
  static Registry* const process = new Registry();
  return *process;
}

}  // namespace quarl::guards
