// The provider host: a process of its own for one provider library, started
// by the server with a private channel (never by hand). It loads the library
// the server names, serves its adapter's operations and ends when the server
// closes the channel. A crash of the provider ends only this process; its
// crash record ("HostDump_<process id>_<time>.dmp") goes where the server
// keeps its own.
//
// The host leads a group of its own (a process group, on Windows a job
// object; the server starts it so), and the processes the provider starts
// stay in it: the server counts the group's memory against the limit and
// kills the whole group with the host.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "isolation/provider_host.h"
#include "isolation/request_room.h"
#include "platform/child_process.h"
#include "platform/child_reaper.h"
#include "platform/crash_hook.h"
#include "platform/free_memory.h"
#include "registry/provider_opening.h"
#include "util/file_utils.h"

namespace {

// The host's threads take turns with the requests, so each large request
// would otherwise leave its room free in the heap of whichever thread read
// it, and the host would keep a large payload's worth per thread. Blocks
// of a large request's size (isolation/request_room.h) are mapped for
// themselves and given back when freed (platform/free_memory.h).
constexpr platform::AllocatorPolicy kAllocatorPolicy{
    .heaps = 8, .mapped_bytes = kLargeRequestBytes, .kept_free_bytes = 4u << 20};

}  // namespace

int main() {
  platform::SetAllocatorPolicy(kAllocatorPolicy);
  platform::SystemError error;
  const int channel = platform::OpenParentChannel(&error);
  if (channel < 0) {
    std::fprintf(stderr, "The provider host is started by the server only (%s).\n",
                 error.text.c_str());
    return 2;
  }
  // Before anything else: a program the provider starts must not hold the
  // channel, or the server would not see the channel close when the host
  // ends and would wait for the call's time-out instead.
  platform::CloseOnExec(channel);
  // Named apart from the server's records, and per process, so that hosts
  // crashing in the same second keep a record each.
  platform::InstallCrashHook(GetTempSubfolder("TvRUVUrazar"),
                             "HostDump_" + std::to_string(getpid()) + "_");
  // The provider's children that nobody waits for, and its orphaned
  // grandchildren, are collected here instead of lingering.
  platform::StartReapingChildren();
  return ServeProvider(channel, &OpenProvider);
}
