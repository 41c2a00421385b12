/*
 * Starts from the struct's defaults and looks up one key after another; an unusable isolation word
 * or ParallelCalls value is handed back in the result.
 */
#include "util/provider_isolation_setting.h"

#include "util/config_reader.h"
#include "util/number_text.h"
#include "util/parallel_calls.h"

ProviderIsolationSetting ReadProviderIsolationSetting(const std::string& config_path) {
  ProviderIsolationSetting setting;
  const std::string word = ReadConfigValue(config_path, "ProviderIsolation");
  if (word == "process") {
    setting.separate_processes = true;
  } else if (word == "inprocess") {
    setting.separate_processes = false;
  } else if (!word.empty()) {
    // The comparison is exact, so "Process" lands here and separate_processes stays true.
    setting.unknown_word = word;
  }
  const std::string timeout_text = ReadConfigValue(config_path, "ProviderCallTimeout");
  const int timeout = ParseDecimal(timeout_text);
  if (timeout > 0) setting.call_timeout_seconds = timeout;
  const std::string limit_text = ReadConfigValue(config_path, "ProviderMemoryLimit");
  // Zero is a real value here (no limit), so a test for > 0 as with the timeout would turn "0"
  // into the default 1024.
  if (IsDecimalDigits(limit_text)) setting.memory_limit_mebibytes = ParseDecimal(limit_text);
  // Needs no fallback: the empty text itself stands for the default folder.
  setting.quarantine_record_folder = ReadConfigValue(config_path, "QuarantineRecordFolder");
  const ParallelCallsSetting parallel_calls = ReadParallelCalls(config_path, 1);
  setting.parallel_calls = parallel_calls.calls;
  setting.bad_parallel_calls = parallel_calls.bad_value;
  return setting;
}
