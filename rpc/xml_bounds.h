// Cheap bounds on the shape of an XML request, found in one pass over the
// bytes before the XML-RPC parser builds a tree of them:
// - how deeply elements nest: the parser builds and frees its element tree
//   recursively and checks its own nesting limit only afterwards, so a deep
//   but small request must be refused before it reaches that parser;
// - how many struct members and array elements it holds, and how long a
//   member's name is: the parser looks every new struct member up among the
//   ones before it (comparing names whenever their hashes match, which a
//   client can arrange), so decoding time grows with the square of the
//   member count times the name length.
//
// The counts are exact for well-formed UTF-8 (or ASCII) XML, and never lower
// than what a parser reaches before its first error otherwise: processing
// instructions, comments and CDATA sections are skipped as a parser skips
// them, quoted attribute values are stepped over, `<x/>` opens nothing, and
// anything unclear (a tag in another encoding, an unterminated start tag)
// counts as one level deeper. A document type declaration is refused
// outright: its entities could add elements that no scan of the bytes sees,
// and XML-RPC requests never carry one. Other encodings than UTF-8 must be
// refused before (see xml_encoding.h). Pure; safe from any thread.
#pragma once

#include <cstddef>
#include <string_view>

struct XmlBounds {
  std::size_t max_depth;  // deepest element nesting
  // Most `member` elements plus `value` elements directly inside `data`.
  std::size_t max_items;
  // Most bytes between the tags of a `name` element inside a `member`.
  std::size_t max_name_bytes;
};

enum class XmlBoundsVerdict { kWithin, kTooDeep, kTooManyItems, kNameTooLong, kDocumentType };

// The first bound the text breaks, in the order the scan meets them.
XmlBoundsVerdict CheckXmlBounds(std::string_view xml, const XmlBounds& bounds);
