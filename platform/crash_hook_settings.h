// What the crash hooks of both systems settle at installation and read at
// the crash, kept the same way on both (platform/crash_hook.cc): in fixed
// buffers, as the hook may not allocate. For the platform's crash hook files
// only.
//
// Threads: written by InstallCrashHook and SetCrashLastWords before other
// threads start; read by the hook afterwards.
#pragma once

#include <cstddef>
#include <string>

#ifdef _WIN32
#include <cstdlib>  // _MAX_PATH
#else
#include <climits>  // PATH_MAX
#endif

namespace platform {

struct CrashHookSettings {
#ifdef _WIN32
  // The longest path of the system's ...W calls, each UTF-16 unit taking up
  // to three bytes of UTF-8.
  static constexpr std::size_t kFolderCapacity = _MAX_PATH * 3;
#else
  static constexpr std::size_t kFolderCapacity = PATH_MAX;
#endif
  char dump_folder[kFolderCapacity] = "";  // UTF-8; "" writes no record
  char record_prefix[64] = "Dump_";
  void (*last_words)() = nullptr;
};

extern CrashHookSettings crash_hook_settings;

// Keeps `dump_folder` and `record_prefix` in crash_hook_settings as
// InstallCrashHook promises: a longer prefix is cut, a folder too long to
// hold leaves none (no record rather than a cut path).
void KeepCrashHookSettings(const std::string& dump_folder, const std::string& record_prefix);

}  // namespace platform
