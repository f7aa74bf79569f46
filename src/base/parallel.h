#pragma once
// Work split over a few threads for a while: many independent steps (files
// read, bytes hashed) that each wait on the system or the processor alone.

#include <cstddef>
#include <functional>

namespace quarl::base {

// The threads worth starting for such work: the processors there are, at
// most `cap`, at least 1.
std::size_t threads_for(std::size_t cap);

// Runs `step(i)` once for every i from 0 to count - 1, on up to `threads`
// threads, the caller's among them, which take `block` indexes at a time in
// order; answers when every step is done. Work of a single block runs on
// the caller alone. A thread that cannot be started leaves its share to the
// others. When a step throws, no further block is begun and the first
// exception is thrown here once every thread has stopped.
void for_each_index(std::size_t count, std::size_t threads, std::size_t block,
                    const std::function<void(std::size_t)>& step);

}  // namespace quarl::base
