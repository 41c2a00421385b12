// Text building for code that runs inside a signal handler, where only
// async-signal-safe work is allowed: no allocation, no locale, no locks, no
// time-zone files. The crash hooks of both systems name their records with
// it. The text lives in a fixed buffer inside the object; what
// does not fit is dropped, and the text always ends with a zero byte.
// An object is used by one thread; the functions keep no other state.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

template <size_t kCapacity>
class SignalSafeText {
  static_assert(kCapacity > 0, "room for the terminating zero byte");

 public:
  SignalSafeText& Append(const char* text) {
    while (*text != '\0') Put(*text++);
    return *this;
  }

  SignalSafeText& AppendDecimal(long long value) {
    if (value < 0) Put('-');
    // Negate in unsigned arithmetic so that the most negative value works.
    const unsigned long long magnitude = value < 0 ? 0 - static_cast<unsigned long long>(value)
                                                   : static_cast<unsigned long long>(value);
    return AppendUnsigned(magnitude, 10, 1);
  }

  // "0x" and lowercase hexadecimal digits.
  SignalSafeText& AppendHex(unsigned long long value) {
    Append("0x");
    return AppendUnsigned(value, 16, 1);
  }

  // The calendar time "YYYYmmddHHMMSS" of `seconds` counted from
  // 1970-01-01 00:00:00 of the same clock (UTC, or local time when the
  // caller added the local offset), in the proleptic Gregorian calendar.
  SignalSafeText& AppendTimeStamp(long long seconds) {
    long long days = seconds / kSecondsPerDay;
    long long second_of_day = seconds % kSecondsPerDay;
    if (second_of_day < 0) {
      second_of_day += kSecondsPerDay;
      --days;
    }
    // Days to civil date, counting in 400-year eras that start on 1 March
    // (the algorithm of H. Hinnant's "chrono-compatible low-level date
    // algorithms"), so that leap days fall at the end of each year.
    const long long shifted = days + 719468;  // days from 0000-03-01
    const long long era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
    const long long day_of_era = shifted - era * 146097;
    const long long year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const long long day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const long long month_from_march = (5 * day_of_year + 2) / 153;
    const long long day = day_of_year - (153 * month_from_march + 2) / 5 + 1;
    const long long month = month_from_march < 10 ? month_from_march + 3 : month_from_march - 9;
    const long long year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);

    if (year < 0) Put('-');
    AppendUnsigned(static_cast<unsigned long long>(year < 0 ? -year : year), 10, 4);
    AppendUnsigned(static_cast<unsigned long long>(month), 10, 2);
    AppendUnsigned(static_cast<unsigned long long>(day), 10, 2);
    AppendUnsigned(static_cast<unsigned long long>(second_of_day / 3600), 10, 2);
    AppendUnsigned(static_cast<unsigned long long>(second_of_day / 60 % 60), 10, 2);
    return AppendUnsigned(static_cast<unsigned long long>(second_of_day % 60), 10, 2);
  }

  const char* c_str() const { return buffer_; }
  size_t size() const { return size_; }

 private:
  static constexpr long long kSecondsPerDay = 86400;

  // Digits of `value` in `base` (at most 16), zero-padded to `min_width`.
  SignalSafeText& AppendUnsigned(unsigned long long value, unsigned base, int min_width) {
    char digits[64];
    int count = 0;
    do {
      digits[count++] = "0123456789abcdef"[value % base];
      value /= base;
    } while (value != 0);
    while (count < min_width && count < static_cast<int>(sizeof digits)) digits[count++] = '0';
    while (count > 0) Put(digits[--count]);
    return *this;
  }

  void Put(char c) {
    if (size_ + 1 >= kCapacity) return;
    buffer_[size_++] = c;
    buffer_[size_] = '\0';
  }

  char buffer_[kCapacity] = {};
  size_t size_ = 0;
};

}  // namespace platform
