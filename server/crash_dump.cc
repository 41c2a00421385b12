#include "server/crash_dump.h"

#include "platform/crash_hook.h"
#include "util/file_utils.h"

void InstallCrashDumpWriter() {
  // Settled now, not at the crash: finding and creating the folder allocates,
  // which a crashing process cannot safely do.
  platform::InstallCrashHook(GetTempSubfolder("TvRUVUrazar"));
}
