// The shape bounds: nesting exact for well-formed XML and never too low for
// anything a parser would read further; members and array elements counted
// as the parser sees them.
#include "rpc/xml_bounds.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Probes CheckXmlBounds with small texts held in tables. DepthOf and ItemsOf turn its verdict into
// a number by raising one limit until the text passes while the others stay at kNoLimit. The later
// tests compare verdicts directly, for name length, document types, very deep nesting and the
// order in which broken bounds are reported.
constexpr std::size_t kNoLimit = 1u << 30;

// The smallest depth limit the text passes, or -1 when no limit up to 64 does.
int DepthOf(std::string_view xml) {
  // Starts at 0 so that text without elements yields 0. For "<a><b>", limit 0 fails at a, limit 1
  // fails at b (two open, 2 > 1), and limit 2 passes, giving 2.
  for (int limit = 0; limit <= 64; ++limit) {
    if (CheckXmlBounds(xml, {static_cast<std::size_t>(limit), kNoLimit, kNoLimit}) ==
        XmlBoundsVerdict::kWithin) {
      return limit;
    }
  }
  return -1;
}

// The smallest item limit the text passes, or -1 when no limit up to 64 does.
int ItemsOf(std::string_view xml) {
  for (int limit = 0; limit <= 64; ++limit) {
    if (CheckXmlBounds(xml, {kNoLimit, static_cast<std::size_t>(limit), kNoLimit}) ==
        XmlBoundsVerdict::kWithin) {
      return limit;
    }
  }
  return -1;
}

TEST(XmlBoundsTest, CountsElementsAsAParserNestsThem) {
  struct Case {
    const char* name;
    std::string xml;
    int depth;
  };
  // Self-closing tags are never pushed, so "<a><b/></a>" stays at 1. In the unterminated start tag
  // the quote never closes, so the tag runs to the end of the text and still counts as a level.
  // The UTF-16 text needs its explicit length of 14, as a plain literal would end at its first
  // zero byte.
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

TEST(XmlBoundsTest, CountsStructMembersAndArrayElementsOnly) {
  struct Case {
    const char* name;
    std::string xml;
    int items;
  };
  // An item is counted at its start tag, before the self-closing check, so `<value/>` and
  // `<member/>` count although they add no depth. A `value` counts only when the innermost open
  // element is `data`: `<data/>` opens nothing, so the value after it has `array` as parent and
  // gives 0.
  const std::vector<Case> cases = {
      {"scalar params", "<params><param><value><i4>1</i4></value></param></params>", 0},
      {"struct members",
       "<value><struct><member><name>a</name><value>1</value></member>"
       "<member><name>b</name><value><struct><member><name>c</name><value/></member></struct>"
       "</value></member></struct></value>",
       3},
      {"array elements, empty ones included",
       "<value><array><data><value>1</value><value/><value><i4>2</i4></value></data></array>"
       "</value>",
       3},
      {"nested arrays count at every level",
       "<array><data><value><array><data><value>1</value><value>2</value></data></array></value>"
       "</data></array>",
       3},
      {"self-closing member", "<struct><member/><member /></struct>", 2},
      {"value beside data, not in it", "<array><data/><value>1</value></array>", 0},
      {"tags in comments and CDATA",
       "<data><!-- <value>x</value> --><![CDATA[<member>]]><value>y</value></data>", 1},
      {"names that only start alike", "<data><values/><valuex/></data><members/>", 0},
      {"attributes after the name", "<data><value a='1'>x</value><value\tb='2'/></data>", 2},
  };
  for (const Case& c : cases) EXPECT_EQ(ItemsOf(c.xml), c.items) << c.name;
}

TEST(XmlBoundsTest, MemberNamesAreMeasuredBetweenTheirTags) {
  struct Case {
    const char* name;
    std::string xml;
    XmlBoundsVerdict verdict;
  };
  // Four bytes are allowed from the end of the name's start tag to the start of its end tag.
  // "&amp;" is 5 raw bytes and the CDATA section 14, so both fail, while the attribute lies inside
  // the start tag and is not measured.
  const XmlBounds bounds = {kNoLimit, kNoLimit, 4};
  const std::vector<Case> cases = {
      {"at the bound", "<member><name>abcd</name></member>", XmlBoundsVerdict::kWithin},
      {"one byte over", "<member><name>abcde</name></member>", XmlBoundsVerdict::kNameTooLong},
      {"entities count as written", "<member><name>&amp;</name></member>",
       XmlBoundsVerdict::kNameTooLong},
      {"CDATA counts whole", "<member><name><![CDATA[ab]]></name></member>",
       XmlBoundsVerdict::kNameTooLong},
      {"attributes do not count", "<member><name a='long value'>ab</name></member>",
       XmlBoundsVerdict::kWithin},
      {"a name outside a member is no member name",
       "<methodName>abcdefgh</methodName>"
       "<value><name>abcdefgh</name></value>",
       XmlBoundsVerdict::kWithin},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckXmlBounds(c.xml, bounds), c.verdict) << c.name;
}

TEST(XmlBoundsTest, DocumentTypeDeclarationsAreRefused) {
  // Entities declared there could expand into elements that no scan sees.
  for (const char* xml :
       {"<!DOCTYPE a [<!ENTITY e '<b><c/></b>'>]><a>&e;</a>", "<!DOCTYPE a><a/>"}) {
    // The limits are far above what these texts need, so the verdict can come only from the
    // declaration, which ends the scan as the first markup met.
    EXPECT_EQ(CheckXmlBounds(xml, {1000, 1000, 1000}), XmlBoundsVerdict::kDocumentType) << xml;
  }
}

TEST(XmlBoundsTest, DeepNestingFailsAtTheFirstLevelPastTheLimit) {
  std::string xml;
  for (int level = 0; level < 100000; ++level) xml += "<v>";
  // The scan returns at the 265th open tag (265 > 264), so the remaining tags are never read.
  EXPECT_EQ(CheckXmlBounds(xml, {264, kNoLimit, kNoLimit}), XmlBoundsVerdict::kTooDeep);
  // A depth equal to the limit passes, and elements left open at the end of the text are no error
  // to the scan.
  EXPECT_EQ(CheckXmlBounds(xml, {100000, kNoLimit, kNoLimit}), XmlBoundsVerdict::kWithin);
}

TEST(XmlBoundsTest, TheFirstBoundBrokenDecides) {
  const std::string members = "<struct><member/><member/><member/></struct>";
  // The third member raises the count to 3, which exceeds 2; the next check allows exactly 3.
  EXPECT_EQ(CheckXmlBounds(members, {10, 2, 10}), XmlBoundsVerdict::kTooManyItems);
  EXPECT_EQ(CheckXmlBounds(members, {10, 3, 10}), XmlBoundsVerdict::kWithin);
  // Both texts break both limits of 1, so only the order differs: here b opens a second level
  // before any member is reached, while below the second member comes before a and b.
  EXPECT_EQ(CheckXmlBounds("<a><b><member/><member/>", {1, 1, 10}), XmlBoundsVerdict::kTooDeep);
  EXPECT_EQ(CheckXmlBounds("<member/><member/><a><b>", {1, 1, 10}),
            XmlBoundsVerdict::kTooManyItems);
}

}  // namespace
