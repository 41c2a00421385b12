// The UTF-8 test in front of the XML-RPC parser.
#include "rpc/xml_encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One table runs IsUtf8Xml over texts with and without byte-order marks, declarations and zero
// bytes. A text passes when nothing in it could make the parser read another encoding; an encoding
// that is declared but malformed counts as a refusal, not as absent.
TEST(XmlEncodingTest, LetsThroughOnlyWhatTheParserReadsAsUtf8) {
  struct Case {
    const char* name;
    std::string xml;
    bool utf8;
  };
  const std::string call = "<methodCall><methodName>M</methodName></methodCall>";
  // Texts holding zero bytes are built with an explicit length, because a plain literal would stop
  // at the first zero. The later processing instruction passes since only the text before the
  // first "?>" is searched for an encoding. That same cut leaves the unclosed quote without a
  // partner, so that case is refused.
  const std::vector<Case> cases = {
      {"no declaration", call, true},
      {"empty", "", true},
      {"declaration without encoding", "<?xml version='1.0'?>" + call, true},
      {"declared UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + call, true},
      {"declared utf-8, blanks around '='", "<?xml version='1.0' encoding = 'utf-8' ?>" + call,
       true},
      {"UTF-8 byte-order mark", "\xEF\xBB\xBF<?xml version='1.0' encoding='UTF-8'?>" + call, true},
      {"encoding in a later processing instruction",
       "<?xml version='1.0'?><?other encoding='UTF-16'?>" + call, true},
      {"non-ASCII UTF-8 text", "<a>\xE4\xBD\xA0</a>", true},
      {"declared UTF-16", "<?xml version='1.0' encoding='UTF-16'?>" + call, false},
      {"declared ISO-8859-1", "<?xml version='1.0' encoding='ISO-8859-1'?>" + call, false},
      {"declared UTF8 (no hyphen)", "<?xml version='1.0' encoding='UTF8'?>" + call, false},
      {"declared UTF-16 after a UTF-8 mark", "\xEF\xBB\xBF<?xml version='1.0' encoding='UTF-16'?>",
       false},
      {"declared, then a blank line", "<?xml\nversion='1.0'\nencoding='UTF-16'?>", false},
      {"encoding without '='", "<?xml version='1.0' encoding 'UTF-8'?>", false},
      {"encoding without quotes", "<?xml version='1.0' encoding=UTF-8?>", false},
      {"encoding quote never closed", "<?xml version='1.0' encoding='UTF-8?>", false},
      {"UTF-16 LE mark", std::string("\xFF\xFE<\0a\0>\0", 8), false},
      {"UTF-16 BE mark", std::string("\xFE\xFF\0<\0a\0>", 8), false},
      {"UTF-32 LE mark", std::string("\xFF\xFE\0\0<\0\0\0", 8), false},
      {"UTF-16 without a mark", std::string("<\0?\0x\0m\0l\0", 10), false},
      {"zero byte late in the text", call + std::string("\0", 1), false},
  };
  // The case name is printed on failure, as the texts may hold unprintable bytes.
  for (const Case& c : cases) EXPECT_EQ(IsUtf8Xml(c.xml), c.utf8) << c.name;
}

}  // namespace
