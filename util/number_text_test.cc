/*
 * Checks the decimal conversion and the digits-only test with tables of texts, edge cases
 * included.
 */
#include "util/number_text.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// A sign counts only directly before a digit, so "- 5" gives 0, and "0x10" stops at the x after
// reading 0. Both bounds are tested at the last value that fits and one beyond it.
TEST(ParseDecimalTest, ConvertsLikeAtolWithin32Bits) {
  const struct {
    const char* text;
    int32_t expected;
  } cases[] = {
      {"12", 12},
      {"12abc", 12},
      {" -5", -5},
      {"\t\n\v\f\r +7", 7},
      {"+", 0},
      {"-", 0},
      {"abc", 0},
      {"", 0},
      {"- 5", 0},
      {"0x10", 0},
      {"007", 7},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      // Beyond the range the value stays at the bound, as a 32-bit atol does.
      {"2147483648", 2147483647},
      {"-2147483649", INT32_MIN},
      {"99999999999999999999999", 2147483647},
      {"-99999999999999999999999", INT32_MIN},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseDecimal(c.text), c.expected) << '"' << c.text << '"';
  }
}

TEST(IsDecimalDigitsTest, OnlyDigitsAndAtLeastOne) {
  EXPECT_TRUE(IsDecimalDigits("0"));
  EXPECT_TRUE(IsDecimalDigits("007"));
  for (const char* text : {"", "-1", "+1", " 1", "1 ", "1a", "0x1"}) {
    EXPECT_FALSE(IsDecimalDigits(text)) << '"' << text << '"';
  }
}

}  // namespace
