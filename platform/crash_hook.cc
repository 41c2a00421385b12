// The settings of platform/crash_hook.h, kept the same way on both systems
// (see platform/crash_hook_settings.h); the hooks themselves are in
// platform/posix/crash_hook.cc and platform/windows/crash_hook.cc.
#include "platform/crash_hook.h"

#include <algorithm>
#include <cstring>

#include "platform/crash_hook_settings.h"

namespace platform {

CrashHookSettings crash_hook_settings;

void KeepCrashHookSettings(const std::string& dump_folder, const std::string& record_prefix) {
  CrashHookSettings& settings = crash_hook_settings;
  const size_t prefix_size = std::min(record_prefix.size(), sizeof settings.record_prefix - 1);
  std::memcpy(settings.record_prefix, record_prefix.data(), prefix_size);
  settings.record_prefix[prefix_size] = '\0';
  const bool fits = dump_folder.size() < sizeof settings.dump_folder;
  std::memcpy(settings.dump_folder, fits ? dump_folder.c_str() : "",
              fits ? dump_folder.size() + 1 : 1);
}

void SetCrashLastWords(void (*last_words)()) { crash_hook_settings.last_words = last_words; }

}  // namespace platform
