#include "server/crash_dump.h"

#include "platform/crash_hook.h"
#include "util/file_utils.h"
#include "util/logging.h"

void InstallCrashDumpWriter() {
  // Settled now, not at the crash: finding and creating the folder allocates,
  // which a crashing process cannot safely do.
  platform::InstallCrashHook(GetTempSubfolder("TvRUVUrazar"));
  // The lines logged before the crash, still in memory, go to the log file.
  platform::SetCrashLastWords(&WriteLogAtCrash);
}
