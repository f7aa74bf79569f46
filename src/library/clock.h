#pragma once
// The library's one reading of the current time, so every time it stores
// is taken the same way, and tests can hand a library a clock of their own.

#include <cstdint>
#include <functional>

namespace quarl::library {

// The system clock as whole milliseconds since 1970-01-01 00:00 UTC,
// truncated; a clock set before 1970 gives 0.
std::int64_t now_ms();

// A source of "now" in the same unit; an empty one means now_ms.
using Clock = std::function<std::int64_t()>;

}  // namespace quarl::library
