#include "platform/free_memory.h"

#include <malloc.h>

namespace platform {

void ReturnFreeMemoryToSystem() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

}  // namespace platform
