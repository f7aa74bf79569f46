/*
 * Callers draw tickets from next_ and pass when serving_ reaches theirs: the first gets 0, the
 * second waits for 1.
 */
#include "framework/gate.h"

namespace quarl::framework {

Gate::Held::~Held() {
  if (gate_ != nullptr) gate_->release();
}

Gate::Held Gate::lock() {
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = next_++;
  turn_.wait(lock, [&] { return serving_ == ticket; });
  return Held(this);
}

std::optional<Gate::Held> Gate::try_lock() {
  std::lock_guard lock(mutex_);
  if (next_ != serving_) return std::nullopt;
  ++next_;
  return Held(this);
}

void Gate::release() {
  {
    std::lock_guard lock(mutex_);
    ++serving_;
  }
  // Wakes all waiters, since notify_one could pick one whose turn has not come.
  turn_.notify_all();
}

}  // namespace quarl::framework
