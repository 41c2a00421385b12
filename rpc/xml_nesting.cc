// Element nesting bound of an XML text (see xml_nesting.h).
#include "rpc/xml_nesting.h"

namespace {

// The position just past the first `terminator` at or after `from`; the end
// of the text when there is none.
std::size_t PastNext(std::string_view xml, std::size_t from, std::string_view terminator) {
  const std::size_t found = xml.find(terminator, from);
  return found == std::string_view::npos ? xml.size() : found + terminator.size();
}

// The position of the '>' that ends the start tag opened at `open` (quoted
// attribute values may hold '>'), or the end of the text.
std::size_t StartTagEnd(std::string_view xml, std::size_t open) {
  char quote = 0;
  std::size_t at = open + 1;
  for (; at < xml.size(); ++at) {
    const char c = xml[at];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      break;
    }
  }
  return at;
}

}  // namespace

bool XmlNestingWithin(std::string_view xml, std::size_t max_depth) {
  std::size_t depth = 0;
  for (std::size_t at = xml.find('<'); at != std::string_view::npos; at = xml.find('<', at)) {
    const std::string_view rest = xml.substr(at);
    if (rest.starts_with("<?")) {
      at = PastNext(xml, at + 2, "?>");
    } else if (rest.starts_with("<!--")) {
      at = PastNext(xml, at + 4, "-->");
    } else if (rest.starts_with("<![CDATA[")) {
      at = PastNext(xml, at + 9, "]]>");
    } else if (rest.starts_with("<!")) {
      return false;  // a document type declaration
    } else if (rest.starts_with("</")) {
      // A parser stops at a close tag without its open tag, so never below 0.
      if (depth > 0) --depth;
      at = PastNext(xml, at + 2, ">");
    } else {
      const std::size_t end = StartTagEnd(xml, at);
      const bool self_closing = end < xml.size() && xml[end - 1] == '/';
      if (!self_closing && ++depth > max_depth) return false;
      at = end;
    }
  }
  return true;
}
