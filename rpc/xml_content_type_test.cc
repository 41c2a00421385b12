// The body type test that keeps browsers' simple cross-origin requests out.
#include "rpc/xml_content_type.h"

#include <gtest/gtest.h>

namespace {

TEST(XmlContentTypeTest, AcceptsOnlyXmlMediaTypes) {
  struct Case {
    const char* value;
    bool xml;
  };
  const Case cases[] = {
      {"text/xml", true},
      {"application/xml", true},
      {"TEXT/XML", true},
      {"Application/Xml", true},
      {"text/xml; charset=utf-8", true},
      {" text/xml ;charset=UTF-8", true},
      {"text/xml;", true},
      // What a page may send cross-origin without a preflight.
      {"text/plain", false},
      {"text/plain; charset=utf-8", false},
      {"application/x-www-form-urlencoded", false},
      {"multipart/form-data; boundary=x", false},
      {"", false},
      // Near misses.
      {"text/xml2", false},
      {"text/xmlx; charset=utf-8", false},
      {"text/ xml", false},
      {"text/xml, text/plain", false},
      {"application/xml-dtd", false},
      {"application/soap+xml", false},
      {"text/plain; x=text/xml", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsXmlContentType(c.value), c.xml) << c.value;
}

}  // namespace
