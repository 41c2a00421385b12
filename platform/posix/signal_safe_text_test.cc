#include "platform/signal_safe_text.h"

#include <gtest/gtest.h>
#include <time.h>

#include <climits>
#include <string>

namespace platform {
namespace {

// The C library's own formatting of the same instant, as reference.
std::string LibraryTimeStamp(time_t seconds) {
  tm calendar;
  if (gmtime_r(&seconds, &calendar) == nullptr) return "gmtime_r failed";
  char text[64];
  return std::string(text, strftime(text, sizeof text, "%Y%m%d%H%M%S", &calendar));
}

std::string TimeStamp(long long seconds) {
  SignalSafeText<64> text;
  return text.AppendTimeStamp(seconds).c_str();
}

TEST(SignalSafeText, FormatsNumbers) {
  struct Case {
    long long value;
    const char* decimal;
    const char* hex;
  };
  const Case cases[] = {
      {0, "0", "0x0"},
      {7, "7", "0x7"},
      {255, "255", "0xff"},
      {-1, "-1", "0xffffffffffffffff"},
      {LLONG_MAX, "9223372036854775807", "0x7fffffffffffffff"},
      {LLONG_MIN, "-9223372036854775808", "0x8000000000000000"},
  };
  for (const Case& c : cases) {
    SignalSafeText<64> decimal;
    SignalSafeText<64> hex;
    EXPECT_STREQ(decimal.AppendDecimal(c.value).c_str(), c.decimal);
    EXPECT_STREQ(hex.AppendHex(static_cast<unsigned long long>(c.value)).c_str(), c.hex);
  }
}

TEST(SignalSafeText, DropsWhatDoesNotFitAndStaysTerminated) {
  SignalSafeText<8> text;
  text.Append("abc").AppendDecimal(12345).Append("xyz");
  EXPECT_STREQ(text.c_str(), "abc1234");
  EXPECT_EQ(text.size(), 7u);

  SignalSafeText<1> none;
  EXPECT_STREQ(none.Append("a").AppendHex(1).c_str(), "");
  EXPECT_EQ(none.size(), 0u);
}

TEST(SignalSafeText, TimeStampsOfNotableDays) {
  const time_t instants[] = {
      0,            // 1970-01-01 00:00:00
      -1,           // 1969-12-31 23:59:59
      951782399,    // 2000-02-28 23:59:59
      951868799,    // 2000-02-29 23:59:59, a leap day of a year divisible by 400
      1709251199,   // 2024-02-29 23:59:59
      1735689599,   // 2024-12-31 23:59:59
      2147483648,   // past the 32-bit limit
      4107542400,   // 2100-03-01, after a century that has no leap day
      253402300799  // 9999-12-31 23:59:59
  };
  for (const time_t instant : instants) {
    EXPECT_EQ(TimeStamp(instant), LibraryTimeStamp(instant)) << instant;
  }
}

TEST(SignalSafeText, TimeStampsAgreeWithTheLibraryOverTwoCenturies) {
  // One instant per day, at a second that moves through the day, from 1950 to 2150.
  constexpr long long kDay = 86400;
  for (long long day = -7305; day < 65744; ++day) {
    const long long instant = day * kDay + (day * 7919) % kDay;
    ASSERT_EQ(TimeStamp(instant), LibraryTimeStamp(static_cast<time_t>(instant))) << instant;
  }
}

}  // namespace
}  // namespace platform
