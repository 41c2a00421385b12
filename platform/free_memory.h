// Gives the memory the allocator holds free back to the system, in every
// thread's arena. The allocator keeps what a thread freed for that thread's
// next blocks; a server that is about to receive a large body on another
// thread calls this, so the two never hold their room at once.
#pragma once

namespace platform {

void ReturnFreeMemoryToSystem();

}  // namespace platform
