#include "util/text_utils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

TEST(FormatStringTest, FormatsLikePrintf) {
  EXPECT_EQ(FormatString("%s=%d [%5.2f] %c%%", "Port", 9000, 3.14159, 'x'), "Port=9000 [ 3.14] x%");
  EXPECT_EQ(FormatString("%s", ""), "");
  EXPECT_EQ(FormatString("no arguments"), "no arguments");
}

TEST(FormatStringTest, KeepsTextsLongerThanAnyFixedBuffer) {
  const std::string long_text(100000, 'a');
  EXPECT_EQ(FormatString("<%s>", long_text.c_str()), "<" + long_text + ">");
}

TEST(FormatStringTest, TextWithAZeroByteEndsThere) {
  // %c of 0 writes a zero byte; the length the runtime reports includes it.
  EXPECT_EQ(FormatString("a%cb", 0), std::string("a\0b", 3));
}

#ifndef _WIN32
// Windows's C runtime leaves out what it cannot represent instead of failing.
TEST(FormatStringTest, FormattingErrorGivesEmptyText) {
  // A wide character that the C locale cannot represent makes printf fail.
  const wchar_t unrepresentable[] = {0x4E2D, 0};
  EXPECT_EQ(FormatString("x%lsy", unrepresentable), "");
}
#endif  // _WIN32

struct Utf8Case {
  std::string bytes;
  bool valid;
};

TEST(IsValidUtf8Test, AppliesTheServersRules) {
  const Utf8Case cases[] = {
      {"", true},
      {"plain ASCII", true},
      {std::string("\0", 1), true},
      {"\xE4\xB8\xAD", true},           // a CJK character
      {"\xC3\xA9t\xC3\xA9", true},      // two-byte forms around ASCII
      {"\xF0\x9F\x98\x80", true},       // four-byte form
      {"\xC0\x80", true},               // overlong forms are not checked
      {"\xF7\xBF\xBF\xBF", true},       // 0xF5-0xF7 leads pass
      {"\xED\x9F\xBF", true},           // 0xED before the surrogate range
      {"\xED\xA0\x80", false},          // a UTF-16 surrogate half
      {"\xED\xBF\xBF", false},          // the last surrogate
      {"\xED", false},                  // 0xED at the end lacks its continuations
      {"\xED\x80", false},              // 0xED needs two continuations
      {"\xC3", false},                  // lead byte at the end
      {"ab\xE4\xB8", false},            // three-byte form cut short
      {"\xF0\x9F\x98", false},          // four-byte form cut short
      {"\x80", false},                  // stray continuation byte
      {"a\xBF", false},                 // stray continuation byte after ASCII
      {"\xF8\x88\x80\x80\x80", false},  // five-byte leads are not used
      {"\xFF", false},
      {"\xC3\x28", false},                // continuation below 0x80
      {"\xE4\xC0\xAD", false},            // continuation above 0xBF
      {std::string("\xC3\0", 2), false},  // a zero byte is not a continuation
  };
  for (const Utf8Case& test : cases) {
    EXPECT_EQ(IsValidUtf8(test.bytes), test.valid) << ::testing::PrintToString(test.bytes);
  }
}

struct SplitCase {
  std::string text;
  std::string delimiters;
  std::vector<std::string> tokens;
};

TEST(SplitStringTest, SplitsAtRunsOfDelimiters) {
  const SplitCase cases[] = {
      {"a;;b;", ";", {"a", "b"}},
      {";;;", ";", {}},
      {"", ";", {}},
      {"Key==v", "=", {"Key", "v"}},
      {"no delimiter", ";", {"no delimiter"}},
      {"  lead and trail  ", " ", {"lead", "and", "trail"}},
      {"a;b,c ;,d", ";, ", {"a", "b", "c", "d"}},  // any byte of the set
      {"x", "x", {}},
      {std::string("one\0two\0\0three\0", 15), "", {"one", "two", "three"}},  // NUL by default
      {"a;b", "", {"a;b"}},
      {std::string("a\0b;c", 5), ";", {std::string("a\0b", 3), "c"}},  // zero bytes kept
  };
  for (const SplitCase& test : cases) {
    EXPECT_THAT(SplitString(test.text, test.delimiters), ElementsAreArray(test.tokens))
        << ::testing::PrintToString(test.text) << " split at "
        << ::testing::PrintToString(test.delimiters);
  }
}

struct ReplaceCase {
  std::string text;
  std::string pattern;
  std::string replacement;
  std::string result;
};

TEST(EqualsIgnoringAsciiCaseTest, FoldsAsciiLettersOnly) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"text/XML", "TEXT/xml", true},
      {"", "", true},
      {"abc", "abcd", false},
      {"a[", "A{", false},      // '[' and '{' are 32 apart but no letters
      {"\xC4", "\xE4", false},  // Latin-1 letters are other bytes
      {"@", "`", false},
  };
  for (const Case& c : cases) EXPECT_EQ(EqualsIgnoringAsciiCase(c.a, c.b), c.equal) << c.a;
}

TEST(TrimBlanksTest, RemovesSpacesAndTabsAtBothEndsOnly) {
  EXPECT_EQ(TrimBlanks(" \t text/xml \t"), "text/xml");
  EXPECT_EQ(TrimBlanks("a b"), "a b");
  EXPECT_EQ(TrimBlanks(" \t "), "");
  EXPECT_EQ(TrimBlanks("\nx\r"), "\nx\r");  // line ends are not blanks
}

TEST(ReplaceAllTest, ReplacesUntilThePatternIsGone) {
  const ReplaceCase cases[] = {
      {"a///b", "//", "/", "a/b"},
      {"////", "//", "/", "/"},
      {"a//b//c", "//", "/", "a/b/c"},
      {"C:\\plugins\\seal\\", "\\", "/", "C:/plugins/seal/"},
      {"no match", "//", "/", "no match"},
      {"", "//", "/", ""},
      {"aaab", "ab", "b", "b"},  // each replacement makes the next occurrence
      {"xabcx", "abc", "", "xx"},
      {"a.b.c", ".", "::", "a::b::c"},
      {"abc", "", "x", "abc"},  // an empty pattern occurs nowhere to replace
      // A replacement holding the pattern would be found again without end;
      // each original occurrence is replaced once instead.
      {"a/b/c", "/", "//", "a//b//c"},
  };
  for (const ReplaceCase& test : cases) {
    std::string text = test.text;
    EXPECT_EQ(ReplaceAll(text, test.pattern, test.replacement), test.result)
        << test.text << ": " << test.pattern << " -> " << test.replacement;
    EXPECT_EQ(text, test.result) << "changed in place";
  }
}

TEST(ShortenTextTest, CutsLongTextsWithoutSplittingACharacter) {
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  const struct {
    std::string text;
    size_t max_bytes;
    std::string result;
  } cases[] = {
      {"abc", 3, "abc"},
      {"abcd", 3, "abc..."},
      {"", 0, ""},
      {"a", 0, "..."},
      {"ab" + euro, 5, "ab" + euro},
      {"ab" + euro + "c", 5, "ab" + euro + "..."},
      // A cut inside the euro sign moves back to before it.
      {"ab" + euro + "c", 4, "ab..."},
      {"ab" + euro + "c", 3, "ab..."},
      // Bytes that are no UTF-8 are cut where the limit falls.
      {"a\x80\x80\x80\x80\x80", 4, "a\x80\x80\x80..."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShortenText(c.text, c.max_bytes), c.result) << c.text << " " << c.max_bytes;
  }
}

TEST(ShortenTextTest, AHugeTextBecomesTheLimitAndTheEllipsis) {
  const std::string huge(16 << 20, '/');
  EXPECT_EQ(ShortenText(huge, 512), std::string(512, '/') + "...");
}

TEST(ReplaceAllTest, ReturnsTheSameString) {
  std::string text = "a\\b";
  EXPECT_EQ(&ReplaceAll(text, "\\", "/"), &text);
}

struct EscapeCase {
  std::string text;
  std::string escaped;
};

TEST(EscapeControlCharactersTest, WritesLineBreaksAndOtherControlsOut) {
  const EscapeCase cases[] = {
      {"plain text", "plain text"},
      {"", ""},
      {"a\nb", "a\\nb"},
      {"a\r\nb", "a\\r\\nb"},
      {"tab\tstays", "tab\tstays"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"\x01\x1b[31m\x1f", "\\x01\\x1b[31m\\x1f"},
      {"\v\f\b\a", "\\x0b\\x0c\\x08\\x07"},
      // Bytes outside the C0 range, and a backslash, pass unchanged.
      {" ~\x7f\xc3\xa9\\n", " ~\x7f\xc3\xa9\\n"},
      {"x\n2024-01-02 03:04:05,006 [ERROR] forged", "x\\n2024-01-02 03:04:05,006 [ERROR] forged"},
  };
  for (const EscapeCase& test : cases) {
    EXPECT_EQ(EscapeControlCharacters(test.text), test.escaped) << test.escaped;
    EXPECT_EQ(HasControlCharacters(test.text), test.text != test.escaped) << test.escaped;
  }
}

TEST(EscapeControlCharactersTest, EveryC0ByteButTabIsEscapedAndNoLineBreakRemains) {
  for (int value = 0; value < 0x20; ++value) {
    const std::string text(1, static_cast<char>(value));
    const std::string escaped = EscapeControlCharacters(text);
    EXPECT_EQ(escaped.find_first_of("\n\r"), std::string::npos) << value;
    EXPECT_EQ(escaped == text, value == '\t') << value;
    EXPECT_EQ(escaped[0] == '\\', value != '\t') << value;
  }
}

}  // namespace
