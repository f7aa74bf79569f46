#pragma once
// Time as the engine's reports give it: whole milliseconds since a start,
// and a count per second.

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace quarl::llm {

// Whole milliseconds from `since` to `now`; 0 when `now` is not later.
inline std::uint64_t whole_ms_since(std::chrono::steady_clock::time_point since,
                                    std::chrono::steady_clock::time_point now) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

// `count` per second from `since` to `now`, over a millisecond at least.
inline float rate(std::uint32_t count, std::chrono::steady_clock::time_point since,
                  std::chrono::steady_clock::time_point now) {
  const double seconds = std::chrono::duration<double>(now - since).count();
  return static_cast<float>(count / std::max(seconds, 0.001));
}

}  // namespace quarl::llm
