// Text between the server's UTF-8 strings and the UTF-16 ("wide") strings of
// the system's ...W functions, for the Windows platform files only.
//
// Threads: any; nothing is kept between calls.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// `text` as UTF-16; bytes that are not UTF-8 become U+FFFD.
std::wstring Widen(const std::string& text);

// `text` as UTF-8; unpaired surrogates become U+FFFD.
std::string Narrow(const std::wstring& text);

// The zero-terminated `text` as UTF-16 in `out` (room for `capacity` units,
// the terminating zero included), without allocating: the crash hook uses
// it. False, with `out` empty, when it does not fit or is not UTF-8.
bool WidenInto(const char* text, wchar_t* out, std::size_t capacity);

}  // namespace platform
