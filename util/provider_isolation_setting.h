// How provider libraries are run, from the settings file:
//   ProviderIsolation=process    each provider in a host process of its own
//   ProviderIsolation=inprocess  every provider inside the server
//   ProviderCallTimeout=N        seconds a provider call may take (process only)
// A missing or unknown isolation word keeps the default; a timeout that is
// missing, not a number or not positive keeps its default.
#pragma once

#include <string>

struct ProviderIsolationSetting {
  static constexpr int kDefaultCallTimeoutSeconds = 60;

  bool separate_processes = true;
  int call_timeout_seconds = kDefaultCallTimeoutSeconds;
  // Set when the isolation word was given but is not one of the two.
  std::string unknown_word;
};

// Reads both settings from the settings file at `config_path`.
ProviderIsolationSetting ReadProviderIsolationSetting(const std::string& config_path);
