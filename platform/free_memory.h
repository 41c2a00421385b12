// Gives the memory the allocator holds free back to the system, in every
// thread's arena. The allocator keeps what a thread freed for that thread's
// next blocks; a server that is about to receive a large body on another
// thread calls this, so the two never hold their room at once.
#pragma once

#include <cstddef>

namespace platform {

void ReturnFreeMemoryToSystem();

// From now on, every thread allocates from one of at most `count` heaps.
// By default the allocator gives threads heaps of their own (up to eight
// per core) and keeps what a thread freed in its heap for reuse; a server
// whose large requests and replies come on a new thread each time then
// keeps a large body's worth in each of many heaps, and the last block of a
// heap is not given back even by ReturnFreeMemoryToSystem. With a few
// shared heaps the next large call reuses what the last one freed, so the
// pages stay warm instead of being faulted in again. Process-wide; call at
// start-up, before threads allocate.
void ShareAllocatorHeaps(int count);

}  // namespace platform
