// Gives the memory the allocator holds free back to the system, in every
// thread's arena. The allocator keeps what a thread freed for that thread's
// next blocks; a server that is about to receive a large body on another
// thread calls this, so the two never hold their room at once.
#pragma once

#include <cstddef>

namespace platform {

void ReturnFreeMemoryToSystem();

// From now on, every block of `bytes` or more goes back to the system when
// it is freed. By default the allocator learns from the large blocks freed
// to keep blocks of their size for reuse, in the heap of the thread that
// freed them; a server whose large requests and replies come on a new
// thread each time never reuses them, and the last block of a thread's
// heap is not given back even by ReturnFreeMemoryToSystem. Process-wide;
// call at start-up.
void ReturnLargeBlocksAtOnce(std::size_t bytes);

}  // namespace platform
