// Shape bounds of an XML text (see xml_bounds.h).
#include "rpc/xml_bounds.h"

#include <vector>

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

// The element name of the start tag between `open` ('<') and `end`.
std::string_view TagName(std::string_view xml, std::size_t open, std::size_t end) {
  const std::string_view tag = xml.substr(open + 1, end - open - 1);
  const std::size_t name_end = tag.find_first_of(" \t\r\n/");
  return tag.substr(0, name_end);
}

// Whether an element of this name, opened inside `parent`, is one struct
// member or array element to the parser.
bool IsItem(std::string_view name, std::string_view parent) {
  return name == "member" || (name == "value" && parent == "data");
}

struct OpenElement {
  std::string_view name;
  std::size_t content_start;  // just past its start tag
};

// Whether the innermost open element is a member's name.
bool IsMemberName(const std::vector<OpenElement>& open_elements) {
  const std::size_t count = open_elements.size();
  return count >= 2 && open_elements[count - 1].name == "name" &&
         open_elements[count - 2].name == "member";
}

}  // namespace

XmlBoundsVerdict CheckXmlBounds(std::string_view xml, const XmlBounds& bounds) {
  std::vector<OpenElement> open_elements;  // never more than max_depth + 1
  std::size_t items = 0;
  for (std::size_t at = xml.find('<'); at != std::string_view::npos; at = xml.find('<', at)) {
    const std::string_view rest = xml.substr(at);
    if (rest.starts_with("<?")) {
      at = PastNext(xml, at + 2, "?>");
    } else if (rest.starts_with("<!--")) {
      at = PastNext(xml, at + 4, "-->");
    } else if (rest.starts_with("<![CDATA[")) {
      at = PastNext(xml, at + 9, "]]>");
    } else if (rest.starts_with("<!")) {
      return XmlBoundsVerdict::kDocumentType;
    } else if (rest.starts_with("</")) {
      if (IsMemberName(open_elements) &&
          at - open_elements.back().content_start > bounds.max_name_bytes) {
        return XmlBoundsVerdict::kNameTooLong;
      }
      // A parser stops at a close tag without its open tag, so never below 0.
      if (!open_elements.empty()) open_elements.pop_back();
      at = PastNext(xml, at + 2, ">");
    } else {
      const std::size_t end = StartTagEnd(xml, at);
      const std::string_view name = TagName(xml, at, end);
      const std::string_view parent = open_elements.empty() ? "" : open_elements.back().name;
      if (IsItem(name, parent) && ++items > bounds.max_items) {
        return XmlBoundsVerdict::kTooManyItems;
      }
      const bool self_closing = end < xml.size() && xml[end - 1] == '/';
      if (!self_closing) {
        open_elements.push_back({name, end + 1});
        if (open_elements.size() > bounds.max_depth) return XmlBoundsVerdict::kTooDeep;
      }
      at = end;
    }
  }
  return XmlBoundsVerdict::kWithin;
}
