/*
 * Compares the text FormatLocalTime gives with the same fields read straight from the Windows
 * clock, and checks that a result too long to format comes back empty.
 */
#include "platform/local_clock.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(LocalClockTest, FormatsTheMachinesLocalTime) {
  SYSTEMTIME before;
  GetLocalTime(&before);
  const std::string text = platform::FormatLocalTime("%Y/%m/%d %H");
  SYSTEMTIME after;
  GetLocalTime(&after);
  // The widths and zero padding mirror the strftime pattern above, so 5 March at 7 gives "03/05
  // 07" after the year.
  auto format = [](const SYSTEMTIME& t) {
    char expected[32];
    std::snprintf(expected, sizeof expected, "%04u/%02u/%02u %02u", t.wYear, t.wMonth, t.wDay,
                  t.wHour);
    return std::string(expected);
  };
  // The hour may turn between the readings.
  EXPECT_TRUE(text == format(before) || text == format(after)) << text;
  EXPECT_EQ(platform::FormatLocalTime(std::string(300, 'x').c_str()), "") << "too long";
}

}  // namespace
