#include "platform/free_memory.h"

#include <malloc.h>

namespace platform {

void ReturnFreeMemoryToSystem() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

void ShareAllocatorHeaps(int count) {
#ifdef __GLIBC__
  mallopt(M_ARENA_MAX, count);
#endif
}

}  // namespace platform
