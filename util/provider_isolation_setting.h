// How provider libraries are run, from the settings file:
//   ProviderIsolation=process    each provider in a host process of its own
//   ProviderIsolation=inprocess  every provider inside the server
//   ProviderCallTimeout=N        seconds a provider call may take (process only)
//   ProviderMemoryLimit=N        MiB of RAM a provider host may hold; 0: no limit
//   QuarantineRecordFolder=DIR   where the server writes down quarantined
//                                providers for --list-providers (default:
//                                the user's private temporary folder)
//   ParallelCalls=N              calls a provider whose plugin.ini says
//                                nothing gets at once (util/parallel_calls.h)
// A missing or unknown isolation word keeps the default; a timeout that is
// missing, not a number or not positive keeps its default, and so does a
// memory limit that is missing, not a number or negative.
#pragma once

#include <cstdint>
#include <string>

struct ProviderIsolationSetting {
  static constexpr int kDefaultCallTimeoutSeconds = 60;
  static constexpr int kDefaultMemoryLimitMebibytes = 1024;

  bool separate_processes = true;
  int call_timeout_seconds = kDefaultCallTimeoutSeconds;
  int memory_limit_mebibytes = kDefaultMemoryLimitMebibytes;
  std::string quarantine_record_folder;  // "" for the default
  uint32_t parallel_calls = 1;
  std::string bad_parallel_calls;  // a ParallelCalls value that is no positive number
  // Set when the isolation word was given but is not one of the two.
  std::string unknown_word;
};

// Reads both settings from the settings file at `config_path`.
ProviderIsolationSetting ReadProviderIsolationSetting(const std::string& config_path);
