#include "providers/soft_seal/time_text.h"

#include <openssl/crypto.h>

#include <chrono>

namespace soft_seal {
namespace {

// `when` split into its UTC calendar parts (OpenSSL's portable gmtime_r).
std::tm UtcParts(std::time_t when) {
  std::tm parts{};
  OPENSSL_gmtime(&when, &parts);
  return parts;
}

}  // namespace

std::time_t UtcTime(const std::tm& parts) {
  using namespace std::chrono;
  // Months and days past their ends carry over, as timegm() does: the
  // month is added to January of the year, the day to the month's first.
  const year_month month = year(parts.tm_year + 1900) / January + months(parts.tm_mon);
  const sys_seconds moment = sys_days(month / 1) + days(parts.tm_mday - 1) + hours(parts.tm_hour) +
                             minutes(parts.tm_min) + seconds(parts.tm_sec);
  return static_cast<std::time_t>(moment.time_since_epoch().count());
}

std::string DateTimeText(std::time_t when) {
  const std::tm parts = UtcParts(when);
  char text[32];
  const size_t length = std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &parts);
  return std::string(text, length);
}

std::optional<std::time_t> TimeOf(const ASN1_TIME* time) {
  std::tm parts{};
  if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) return std::nullopt;
  return UtcTime(parts);
}

std::time_t AddYears(std::time_t when, int years) {
  std::tm parts = UtcParts(when);
  parts.tm_year += years;
  return UtcTime(parts);
}

}  // namespace soft_seal
