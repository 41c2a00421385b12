// The provider host: a process of its own for one provider library, started
// by the server with a private channel as descriptor 3 (never by hand). It
// loads the library the server names, serves its adapter's operations and
// ends when the server closes the channel. A crash of the provider ends only
// this process; its crash record ("HostDump_<process id>_<time>.dmp") goes
// where the server keeps its own.
#include <unistd.h>

#include <string>

#include "isolation/provider_host.h"
#include "platform/crash_hook.h"
#include "registry/provider_opening.h"
#include "util/file_utils.h"

int main() {
  // Named apart from the server's records, and per process, so that hosts
  // crashing in the same second keep a record each.
  platform::InstallCrashHook(GetTempSubfolder("TvRUVUrazar"),
                             "HostDump_" + std::to_string(getpid()) + "_");
  constexpr int kChannel = 3;
  return ServeProvider(kChannel, &OpenProvider);
}
