// UTF-8 test of an XML request (see xml_encoding.h).
#include "rpc/xml_encoding.h"

#include "util/text_utils.h"

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kDeclarationStart = "<?xml";

bool IsXmlBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view SkipBlanks(std::string_view text) {
  while (!text.empty() && IsXmlBlank(text.front())) text.remove_prefix(1);
  return text;
}

// The encoding named in an XML declaration's text (what follows "<?xml"):
// true when there is none or it is UTF-8. Anything that only looks like an
// encoding pseudo-attribute but is not well formed counts as another
// encoding: the parser might read it differently.
bool DeclaresUtf8OrNothing(std::string_view declaration) {
  const std::size_t end = declaration.find("?>");
  declaration = declaration.substr(0, end);
  const std::size_t at = declaration.find("encoding");
  if (at == std::string_view::npos) return true;
  std::string_view rest = SkipBlanks(declaration.substr(at + 8));
  if (rest.empty() || rest.front() != '=') return false;
  rest = SkipBlanks(rest.substr(1));
  if (rest.empty() || (rest.front() != '"' && rest.front() != '\'')) return false;
  const std::size_t close = rest.find(rest.front(), 1);
  return close != std::string_view::npos &&
         EqualsIgnoringAsciiCase(rest.substr(1, close - 1), "UTF-8");
}

}  // namespace

std::string_view WithoutUtf8Mark(std::string_view xml) {
  if (xml.starts_with(kUtf8Mark)) xml.remove_prefix(kUtf8Mark.size());
  return xml;
}

bool IsUtf8Xml(std::string_view xml) {
  // Zero bytes also rule out UTF-16 and UTF-32 without a byte-order mark,
  // which parsers recognise by the zero bytes around "<".
  if (xml.find('\0') != std::string_view::npos) return false;
  if (xml.starts_with("\xFE\xFF") || xml.starts_with("\xFF\xFE")) return false;
  xml = WithoutUtf8Mark(xml);
  if (!xml.starts_with(kDeclarationStart) || xml.size() == kDeclarationStart.size() ||
      !IsXmlBlank(xml[kDeclarationStart.size()])) {
    return true;  // no XML declaration: UTF-8 by default
  }
  return DeclaresUtf8OrNothing(xml.substr(kDeclarationStart.size()));
}
