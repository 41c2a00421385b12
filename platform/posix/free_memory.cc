#include "platform/free_memory.h"

#include <malloc.h>

namespace platform {

void ReturnFreeMemoryToSystem() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

void ReturnLargeBlocksAtOnce(std::size_t bytes) {
#ifdef __GLIBC__
  // A fixed threshold also ends the allocator's raising of it.
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(bytes));
#endif
}

}  // namespace platform
