// Stepping through XML markup (see xml_markup.h).
#include "rpc/xml_markup.h"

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
  return tag.substr(0, tag.find_first_of(" \t\r\n/"));
}

}  // namespace

bool XmlMarkupScanner::Next(XmlMarkup* markup) {
  const std::size_t open = xml_.find('<', at_);
  if (open == std::string_view::npos) {
    at_ = xml_.size();
    return false;
  }
  const std::string_view rest = xml_.substr(open);
  *markup = XmlMarkup{XmlMarkup::Kind::kSkipped, open, 0, {}, false};
  if (rest.starts_with("<?")) {
    markup->end = PastNext(xml_, open + 2, "?>");
  } else if (rest.starts_with("<!--")) {
    markup->end = PastNext(xml_, open + 4, "-->");
  } else if (rest.starts_with("<![CDATA[")) {
    markup->end = PastNext(xml_, open + 9, "]]>");
  } else if (rest.starts_with("<!")) {
    markup->kind = XmlMarkup::Kind::kDeclaration;
    markup->end = PastNext(xml_, open + 2, ">");
  } else if (rest.starts_with("</")) {
    markup->kind = XmlMarkup::Kind::kEndTag;
    markup->end = PastNext(xml_, open + 2, ">");
  } else {
    const std::size_t close = StartTagEnd(xml_, open);
    markup->kind = XmlMarkup::Kind::kStartTag;
    markup->name = TagName(xml_, open, close);
    markup->self_closing = close < xml_.size() && xml_[close - 1] == '/';
    markup->end = close < xml_.size() ? close + 1 : close;
  }
  at_ = markup->end;
  return true;
}
