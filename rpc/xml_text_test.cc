#include "rpc/xml_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(XmlTextTest, AcceptsStrictUtf8OfXmlCharactersOnly) {
  struct Case {
    std::string bytes;
    bool expected;
  };
  const Case cases[] = {
      {"", true},
      {"plain ASCII ~\x7F", true},
      {"\t\n\r", true},
      {std::string("\0", 1), false},
      {"\x01", false},
      {"\x1F", false},
      {"\xC2\x80", true},               // U+0080
      {"\xDF\xBF", true},               // U+07FF
      {"\xE0\xA0\x80", true},           // U+0800
      {"\xED\x9F\xBF", true},           // U+D7FF
      {"\xED\xA0\x80", false},          // U+D800, a surrogate
      {"\xED\xBF\xBF", false},          // U+DFFF, a surrogate
      {"\xEE\x80\x80", true},           // U+E000
      {"\xEF\xBF\xBD", true},           // U+FFFD
      {"\xEF\xBF\xBE", false},          // U+FFFE
      {"\xEF\xBF\xBF", false},          // U+FFFF
      {"\xF0\x90\x80\x80", true},       // U+10000
      {"\xF4\x8F\xBF\xBF", true},       // U+10FFFF
      {"\xF4\x90\x80\x80", false},      // above U+10FFFF
      {"\xC0\x80", false},              // overlong U+0000
      {"\xC1\xBF", false},              // overlong U+007F
      {"\xE0\x9F\xBF", false},          // overlong U+07FF
      {"\xF0\x8F\xBF\xBF", false},      // overlong U+FFFF
      {"\x80", false},                  // continuation without a lead
      {"\xC3", false},                  // cut short
      {"\xE4\xBD", false},              // cut short
      {"\xE4\xBD\xA0\xE5", false},      // cut short after a whole character
      {"\xC3(", false},                 // lead followed by a non-continuation
      {"\xF8\x88\x80\x80\x80", false},  // five-byte form
      {"\xFF", false},
      {"\xC4\xE3\xBA\xC3", false},        // GB 18030 text
      {"\xE4\xBD\xA0\xE5\xA5\xBD", true}  // the same text in UTF-8
  };
  for (const Case& c : cases) {
    std::string shown;
    for (unsigned char byte : c.bytes) shown += std::to_string(byte) + " ";
    EXPECT_EQ(IsXmlText(c.bytes), c.expected) << shown;
  }
}

}  // namespace
