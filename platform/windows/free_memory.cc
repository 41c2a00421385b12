// Windows implementation of platform/free_memory.h. The runtime library
// allocates from a Windows heap, which gives blocks above its own threshold
// (half a megabyte) back to the system when they are freed and has neither
// per-thread heaps to limit nor thresholds a program can set: the policy is
// then nothing to apply. What the heap can still do is hand back the free
// pages it kept.
#include "platform/free_memory.h"

#include <malloc.h>

namespace platform {

void ReturnFreeMemoryToSystem() { _heapmin(); }

void SetAllocatorPolicy(const AllocatorPolicy& /*policy*/) {}

}  // namespace platform
