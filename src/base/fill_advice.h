#pragma once
// Advice to the kernel about a large block of memory the caller is about to
// fill whole (a long answer's text): huge pages where the system allows
// them, so the filling costs a few page faults instead of one for every
// 4 KiB. Only advice: the block's contents and size stay as they are, and
// a system without huge pages or a block too small is left alone.

#include <cstddef>

namespace quarl::base {

// From this size on the advice is given; below it the faults cost little.
inline constexpr std::size_t FILL_ADVICE_MIN = 4u << 20;

void advise_fill(void* data, std::size_t size);

}  // namespace quarl::base
