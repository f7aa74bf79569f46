#include "base/fill_advice.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace quarl::base {

void advise_fill(void* data, std::size_t size) {
  if (size < FILL_ADVICE_MIN) return;
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  // Only the whole pages inside the block: the pages at its ends may hold
  // other allocations, which keep their own settings.
  const auto at = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (at + page - 1) & ~(page - 1);
  const std::uintptr_t end = (at + size) & ~(page - 1);
  if (end <= first) return;
  // A refusal (no huge pages in this kernel) changes nothing.
  (void)madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

}  // namespace quarl::base
