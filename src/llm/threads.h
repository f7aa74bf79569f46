#pragma once
// How many threads a language-model job runs on, from the processors this
// process may use. The figure is asked for through a Parallelism so a test
// can stand in any machine.

#include <cstdint>
#include <functional>

namespace quarl::llm {

// The processors this process may run on (its affinity, as a container or
// taskset limits it); 0 when the system cannot tell.
std::uint32_t available_parallelism();

// A source of that figure; an empty one means available_parallelism.
using Parallelism = std::function<std::uint32_t()>;

// `given`'s answer, or the system's when `given` is empty.
std::uint32_t parallelism_of(const Parallelism& given);

}  // namespace quarl::llm

namespace quarl::llm::engine {

// The threads of one job for a machine of `parallelism` processors: 4 when
// that is unknown (0), else clamped to 2..6, which leaves the page and the
// rest of the desktop room on large machines and never runs single-threaded.
std::uint32_t thread_count(std::uint32_t parallelism);
// The same for this process.
std::uint32_t thread_count();

}  // namespace quarl::llm::engine
