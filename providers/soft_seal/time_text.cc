/*
 * Converts between time_t, UTC text and ASN.1 times, using gmtime_r and timegm so the machine's
 * time zone has no effect.
 */
#include "providers/soft_seal/time_text.h"

namespace soft_seal {

std::string DateTimeText(std::time_t when) {
  std::tm parts{};
  gmtime_r(&when, &parts);
  char text[32];
  const size_t length = std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &parts);
  return std::string(text, length);
}

std::optional<std::time_t> TimeOf(const ASN1_TIME* time) {
  std::tm parts{};
  if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) return std::nullopt;
  return timegm(&parts);
}

std::time_t AddYears(std::time_t when, int years) {
  std::tm parts{};
  gmtime_r(&when, &parts);
  // The day is left alone; timegm normalises it, so day 29 of a 28-day February becomes day 1 of
  // March.
  parts.tm_year += years;
  return timegm(&parts);
}

}  // namespace soft_seal
