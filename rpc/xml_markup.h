// The markup of an XML text in document order, found the way a parser steps
// through it: processing instructions, comments and CDATA sections are
// stepped over as one piece each (whatever they hold), quoted attribute
// values may hold '>', and text between markup is left out. For the cheap
// passes over a request body that run before xmlrpc-c's parser. Exact for
// well-formed UTF-8 (or ASCII) XML; pure; safe from any thread.
#pragma once

#include <cstddef>
#include <string_view>

struct XmlMarkup {
  enum class Kind {
    kSkipped,      // a processing instruction, comment or CDATA section
    kDeclaration,  // any other "<!": a document type declaration
    kEndTag,
    kStartTag,
  };
  Kind kind;
  std::size_t begin;  // the '<'
  std::size_t end;    // just past the markup (the text's end when unterminated)
  // For a start tag: the element's name, and whether it ends with "/>".
  std::string_view name;
  bool self_closing = false;
};

class XmlMarkupScanner {
 public:
  explicit XmlMarkupScanner(std::string_view xml) : xml_(xml) {}
  // The next piece of markup; false at the end of the text.
  bool Next(XmlMarkup* markup);

 private:
  std::string_view xml_;
  std::size_t at_ = 0;
};
