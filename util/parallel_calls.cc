#include "util/parallel_calls.h"

#include <algorithm>

#include "util/config_reader.h"
#include "util/text_utils.h"

ParallelCallsSetting ReadParallelCalls(const std::string& settings_path, uint32_t when_missing) {
  ParallelCallsSetting setting;
  setting.calls = when_missing;
  const std::string text = ReadConfigValue(settings_path, "ParallelCalls");
  if (text.empty()) return setting;
  uint32_t calls = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      calls = 0;
      break;
    }
    calls = std::min<uint32_t>(calls * 10 + static_cast<uint32_t>(c - '0'), kMaxParallelCalls + 1);
  }
  if (calls == 0) {
    setting.calls = 1;
    setting.bad_value = text;
  } else {
    setting.calls = std::min(calls, kMaxParallelCalls);
  }
  return setting;
}

std::string PluginIniBeside(const std::string& library_path) {
  std::string path = library_path;
  ReplaceAll(path, "\\", "/");
  const size_t slash = path.rfind('/');
  return (slash == std::string::npos ? "" : path.substr(0, slash)) + "/plugin.ini";
}
