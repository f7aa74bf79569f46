#include "llm/threads.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

namespace quarl::llm {

std::uint32_t available_parallelism() {
  // A machine with more processors than a fixed cpu_set_t holds refuses
  // the small set (EINVAL), so the set grows until the system takes it.
  for (int cpus = 1024; cpus <= (1 << 20); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) return 0;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    const int rc = sched_getaffinity(0, size, set);
    const int err = errno;
    const int n = rc == 0 ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (rc == 0) return n > 0 ? static_cast<std::uint32_t>(n) : 0;
    if (err != EINVAL) return 0;
  }
  return 0;
}

std::uint32_t parallelism_of(const Parallelism& given) {
  return given ? given() : available_parallelism();
}

}  // namespace quarl::llm

namespace quarl::llm::engine {

std::uint32_t thread_count(std::uint32_t parallelism) {
  if (parallelism == 0) return 4;
  return std::clamp<std::uint32_t>(parallelism, 2, 6);
}

std::uint32_t thread_count() { return thread_count(available_parallelism()); }

}  // namespace quarl::llm::engine
