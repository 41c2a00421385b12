// Body type test (see xml_content_type.h).
#include "rpc/xml_content_type.h"

#include "util/text_utils.h"

// Cuts parameters at the first ";", trims blanks, then compares the whole media type, so
// "text/xml2" does not match.
bool IsXmlContentType(std::string_view content_type) {
  const std::string_view media_type = TrimBlanks(content_type.substr(0, content_type.find(';')));
  return EqualsIgnoringAsciiCase(media_type, "text/xml") ||
         EqualsIgnoringAsciiCase(media_type, "application/xml");
}
