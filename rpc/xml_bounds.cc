// Shape bounds of an XML text (see xml_bounds.h).
#include "rpc/xml_bounds.h"

#include <vector>

#include "rpc/xml_markup.h"

namespace {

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
  XmlMarkupScanner scanner(xml);
  XmlMarkup markup;
  while (scanner.Next(&markup)) {
    switch (markup.kind) {
      case XmlMarkup::Kind::kSkipped:
        break;
      case XmlMarkup::Kind::kDeclaration:
        return XmlBoundsVerdict::kDocumentType;
      case XmlMarkup::Kind::kEndTag:
        if (IsMemberName(open_elements) &&
            markup.begin - open_elements.back().content_start > bounds.max_name_bytes) {
          return XmlBoundsVerdict::kNameTooLong;
        }
        // A parser stops at a close tag without its open tag, so never below 0.
        if (!open_elements.empty()) open_elements.pop_back();
        break;
      case XmlMarkup::Kind::kStartTag: {
        const std::string_view parent = open_elements.empty() ? "" : open_elements.back().name;
        if (IsItem(markup.name, parent) && ++items > bounds.max_items) {
          return XmlBoundsVerdict::kTooManyItems;
        }
        if (!markup.self_closing) {
          open_elements.push_back({markup.name, markup.end});
          if (open_elements.size() > bounds.max_depth) return XmlBoundsVerdict::kTooDeep;
        }
        break;
      }
    }
  }
  return XmlBoundsVerdict::kWithin;
}
