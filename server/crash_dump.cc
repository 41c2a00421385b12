#include "server/crash_dump.h"

#include <vector>

#include "platform/crash_hook.h"
#include "util/file_utils.h"
#include "util/logging.h"

namespace {

constexpr char kCrashFolderName[] = "TvRUVUrazar";

// Set by InstallCrashDumpWriter before other threads start; only read after.
std::string g_folder_problem;

}  // namespace

void InstallCrashDumpWriter() {
  // Settled now, not at the crash: finding and creating the folder allocates,
  // which a crashing process cannot safely do.
  const std::string folder = GetTempSubfolder(kCrashFolderName);
  platform::InstallCrashHook(folder);
  if (folder.empty()) {
    const std::vector<std::string> tried = TempSubfolderCandidates(kCrashFolderName);
    g_folder_problem = "No safe folder for crash records: " + tried[0] + " and " + tried[1] +
                       " are not folders of this user; crashes leave no record";
  }
  // The lines logged before the crash, still in memory, go to the log file.
  platform::SetCrashLastWords(&WriteLogAtCrash);
}

const std::string& CrashRecordFolderProblem() { return g_folder_problem; }
