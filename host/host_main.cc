// The provider host: a process of its own for one provider library, started
// by the server with a private channel as descriptor 3 (never by hand). It
// loads the library the server names, serves its adapter's operations and
// ends when the server closes the channel. A crash of the provider ends only
// this process; its crash record goes where the server keeps its own.
#include "isolation/provider_host.h"
#include "platform/crash_hook.h"
#include "registry/provider_opening.h"
#include "util/file_utils.h"

int main() {
  platform::InstallCrashHook(GetTempSubfolder("TvRUVUrazar"));
  constexpr int kChannel = 3;
  return ServeProvider(kChannel, &OpenProvider);
}
