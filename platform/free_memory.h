// Gives the memory the allocator holds free back to the system, in every
// thread's arena. The allocator keeps what a thread freed for that thread's
// next blocks; a server that is about to receive a large body on another
// thread calls this, so the two never hold their room at once.
#pragma once

#include <cstddef>

namespace platform {

void ReturnFreeMemoryToSystem();

// How the allocator keeps the memory that large blocks leave free. By
// default it gives threads heaps of their own (up to eight per core), keeps
// what a thread freed in that thread's heap, and learns from every large
// block freed to map fewer blocks for themselves and to give less of a
// heap's free end back. A server whose large requests and replies come on a
// new thread each time then keeps a large body's worth in each of many
// heaps. A few shared heaps let the next large call reuse the warm pages
// the last one freed, while the largest blocks and a heap's free end go
// back to the system.
struct AllocatorPolicy {
  int heaps;                    // every thread allocates from one of at most these
  std::size_t mapped_bytes;     // blocks this large or larger are mapped for
                                // themselves and given back when freed
  std::size_t kept_free_bytes;  // free memory at a heap's end beyond this is given back
};
// Process-wide; call at start-up, before threads allocate. Windows heaps have
// none of these settings: there it does nothing.
void SetAllocatorPolicy(const AllocatorPolicy& policy);

}  // namespace platform
