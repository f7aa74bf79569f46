#pragma once
// The allocator's thresholds, fixed for the whole process.

#include <cstddef>

namespace quarl::base {

// Blocks of this size or more are mapped and unmapped whole.
inline constexpr std::size_t LARGE_BLOCK_BYTES = std::size_t{4} << 20;
// An arena's free top past this much is handed back to the system.
inline constexpr std::size_t KEPT_TOP_BYTES = std::size_t{128} << 10;

// glibc raises its mapping threshold each time a large block is freed (up
// to 32 MiB), and its trim threshold with it; from then on blocks of that
// size come from the threads' arenas and stay resident once freed. A
// capture's decoding state, tens of MiB made and let go on threads of
// their own, then leaves its pages behind capture after capture (some 100
// MiB over 50). With both thresholds fixed, what a decode frees goes back
// to the system. Called once, at the start of the process, before its
// threads.
void fix_allocator_thresholds();

}  // namespace quarl::base
