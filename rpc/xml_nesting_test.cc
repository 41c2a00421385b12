// The element nesting bound: exact for well-formed XML, never too low for
// anything a parser would read further.
#include "rpc/xml_nesting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The smallest limit the text passes, or -1 when no limit up to 64 does.
int DepthOf(std::string_view xml) {
  for (int limit = 0; limit <= 64; ++limit) {
    if (XmlNestingWithin(xml, static_cast<std::size_t>(limit))) return limit;
  }
  return -1;
}

TEST(XmlNestingTest, CountsElementsAsAParserNestsThem) {
  struct Case {
    const char* name;
    std::string xml;
    int depth;
  };
  const std::vector<Case> cases = {
      {"empty", "", 0},
      {"text only", "a > b", 0},
      {"siblings", "<a></a><b></b>", 1},
      {"nested", "<a><b><c>x</c></b></a>", 3},
      {"declaration", "<?xml version='1.0'?><a><b/></a>", 1},
      {"self-closing", "<a><b/><c /><d x='1'/></a>", 1},
      {"processing instruction holding tags", "<a><?pi <b><c> ?></a>", 1},
      {"comment holding tags", "<a><!-- <b><c> --></a>", 1},
      {"CDATA holding tags", "<a><![CDATA[<b><c>]]></a>", 1},
      {"CDATA holding a close tag", "<a><![CDATA[</a>]]><b><c/></b></a>", 2},
      {"'>' and '/>' in attribute values", "<a x='>' y=\"/>\"><b z='</b>'></b></a>", 2},
      {"close tags without open tags", "</a></b><c><d></d></c>", 2},
      {"unterminated start tag", "<a><b x='>", 2},
      {"unterminated comment", "<a><!-- <b></b>", 1},
      // UTF-16: each '<' is followed by a zero byte, so close tags read as open.
      {"UTF-16 counts deeper", std::string("<\0a\0>\0<\0/\0a\0>\0", 14), 2},
  };
  for (const Case& c : cases) EXPECT_EQ(DepthOf(c.xml), c.depth) << c.name;
}

TEST(XmlNestingTest, DocumentTypeDeclarationsAreRefused) {
  // Entities declared there could expand into elements that no scan sees.
  for (const char* xml :
       {"<!DOCTYPE a [<!ENTITY e '<b><c/></b>'>]><a>&e;</a>", "<!DOCTYPE a><a/>"}) {
    EXPECT_FALSE(XmlNestingWithin(xml, 1000)) << xml;
  }
}

TEST(XmlNestingTest, DeepNestingFailsAtTheFirstLevelPastTheLimit) {
  std::string xml;
  for (int level = 0; level < 100000; ++level) xml += "<v>";
  EXPECT_FALSE(XmlNestingWithin(xml, 264));
  EXPECT_TRUE(XmlNestingWithin(xml, 100000));
}

}  // namespace
