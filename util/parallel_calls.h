// How many calls one provider may run at once: its ParallelCalls. A
// provider's folder may say so in its plugin.ini, and TvRUVUrazar.conf may
// give a default for the providers whose plugin.ini says nothing:
//   ParallelCalls=N   1 to 64 (more counts as 64); 1 when missing from both
// A value that is not a positive decimal number counts as 1.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The most calls one provider is given at once, whatever it asks for.
constexpr uint32_t kMaxParallelCalls = 64;

struct ParallelCallsSetting {
  uint32_t calls = 1;
  std::string bad_value;  // the value when it is not a positive number
};

// The ParallelCalls of the settings file at `settings_path`; `when_missing`
// when the file or the key is missing or the value is empty.
ParallelCallsSetting ReadParallelCalls(const std::string& settings_path, uint32_t when_missing);

// The plugin.ini of the folder a provider library lies in (the path's
// backslashes read as "/"): where the provider's Description, Website and
// ParallelCalls are.
std::string PluginIniBeside(const std::string& library_path);
