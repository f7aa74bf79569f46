/*
 * Turns the system clock into whole milliseconds, testing the sign before the cast truncates
 * toward zero.
 */
#include "library/clock.h"

#include <chrono>

namespace quarl::library {

std::int64_t now_ms() {
  using namespace std::chrono;
  const auto since_epoch = system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  return static_cast<std::int64_t>(duration_cast<milliseconds>(since_epoch).count());
}

}  // namespace quarl::library
