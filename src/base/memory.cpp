#include "base/memory.h"

#include <malloc.h>

namespace quarl::base {

void fix_allocator_thresholds() {
  // Setting either one stops glibc moving both.
  (void)::mallopt(M_MMAP_THRESHOLD, static_cast<int>(LARGE_BLOCK_BYTES));
  (void)::mallopt(M_TRIM_THRESHOLD, static_cast<int>(KEPT_TOP_BYTES));
}

}  // namespace quarl::base
