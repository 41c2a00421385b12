#include "providers/soft_seal/session_limits.h"

#include "util/config_reader.h"
#include "util/number_text.h"

namespace soft_seal {
namespace {

// The value of `key` when it is a positive decimal number, else `fallback`.
int PositiveSetting(const std::string& path, const char* key, int fallback) {
  const std::string text = ReadConfigValue(path, key);
  const int value = IsDecimalDigits(text) ? ParseDecimal(text) : 0;
  return value > 0 ? value : fallback;
}

}  // namespace

SessionLimits ReadSessionLimits(const std::string& path) {
  SessionLimits limits;  // the defaults, each replaced by a valid value of the file
  limits.login_delay_after = PositiveSetting(path, "LoginDelayAfter", limits.login_delay_after);
  limits.login_delay_max_seconds =
      PositiveSetting(path, "LoginDelayMaxSeconds", limits.login_delay_max_seconds);
  limits.max_sessions = PositiveSetting(path, "MaxSessions", limits.max_sessions);
  return limits;
}

}  // namespace soft_seal
