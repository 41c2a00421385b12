#include "platform/free_memory.h"

#include <malloc.h>

namespace platform {

void ReturnFreeMemoryToSystem() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

void SetAllocatorPolicy(const AllocatorPolicy& policy) {
#ifdef __GLIBC__
  // Fixed thresholds also end the allocator's learning from freed blocks.
  mallopt(M_ARENA_MAX, policy.heaps);
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(policy.mapped_bytes));
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(policy.kept_free_bytes));
#else
  static_cast<void>(policy);
#endif
}

}  // namespace platform
