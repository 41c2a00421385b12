// Whether an XML request is UTF-8 as the XML-RPC parser will read it. The
// checks in front of that parser (element nesting, member counts) scan bytes
// and assume UTF-8, where every markup character is one byte of its own. A
// parser told by a byte-order mark or an encoding declaration to read UTF-16
// sees other characters in the same bytes (U+0122 is the byte pair 0x22 0x01,
// a quote to a byte scanner), so such a request must never reach it.
// Pure; safe from any thread.
#pragma once

#include <string_view>

// False when the text starts with a UTF-16 or UTF-32 byte-order mark, holds a
// zero byte, or has an XML declaration naming an encoding other than UTF-8
// (letter case aside); true otherwise. A UTF-8 byte-order mark is allowed.
bool IsUtf8Xml(std::string_view xml);

// The text without a leading UTF-8 byte-order mark, which xmlrpc-c's parser
// takes for a broken token.
std::string_view WithoutUtf8Mark(std::string_view xml);
