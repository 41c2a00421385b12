// A cheap bound on how deeply the elements of an XML text nest, found in one
// pass over the bytes before a full parser builds a tree of them. The XML-RPC
// parser builds and frees its element tree recursively on a connection thread
// with a small stack, and checks its own nesting limit only afterwards, so a
// deep but small request must be refused before it reaches that parser.
//
// The count is exact for well-formed UTF-8 (or ASCII) XML, and never lower
// than what a parser reaches before its first error otherwise: processing
// instructions, comments and CDATA sections are skipped as a parser skips
// them, quoted attribute values are stepped over, `<x/>` opens nothing, and
// anything unclear (a tag in another encoding, an unterminated start tag)
// counts as one level deeper. A document type declaration is refused
// outright: its entities could add elements that no scan of the bytes sees,
// and XML-RPC requests never carry one. Pure; safe from any thread.
#pragma once

#include <cstddef>
#include <string_view>

// False when elements nest deeper than `max_depth` or a document type
// declaration is present; true otherwise.
bool XmlNestingWithin(std::string_view xml, std::size_t max_depth);
