// Text helpers shared by every subsystem. Texts are byte strings: nothing here
// converts encodings, and zero bytes inside a std::string are kept.
// All functions are pure and safe to call from any thread.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>
#include <vector>

// printf-style formatting into a new string. A formatting error gives "".
std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatStringV(const char* format, va_list args);

// UTF-8 check with the server's own rules: lead bytes 0xC0-0xF7 with their
// continuation bytes, 0xED followed by a surrogate-range byte rejected;
// overlong forms pass. The empty text is valid.
bool IsValidUtf8(std::string_view text);

// Splits at any byte of `delimiters` (NUL when empty). Runs of delimiters are
// one separator; no empty tokens are produced.
std::vector<std::string> SplitString(std::string_view text, std::string_view delimiters);

// `text` when it has at most `max_bytes` bytes; otherwise its first bytes, at
// most `max_bytes` and never ending inside a UTF-8 sequence, followed by
// "...". Keeps log lines of texts from outside to a readable length.
std::string ShortenText(std::string_view text, size_t max_bytes);

// True when both texts are equal, ASCII letters compared without case (other
// bytes exactly).
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

// The text without leading and trailing blanks (spaces and tabs).
std::string_view TrimBlanks(std::string_view text);

// Replaces every occurrence of `pattern`, searching from the start each time,
// so ("//", "/") folds any run of slashes. `pattern` must not be empty and
// `replacement` must not contain it. Returns `text`.
std::string& ReplaceAll(std::string& text, std::string_view pattern, std::string_view replacement);

// True when `text` holds a byte that EscapeControlCharacters would replace.
bool HasControlCharacters(std::string_view text);

// `text` with every control byte of the C0 range except TAB written out, so
// that the result holds no line break: LF as "\n", CR as "\r", the others as
// "\x" and two lowercase hexadecimal digits ("\x1b"). All other bytes,
// backslashes and TAB included, are kept as they are.
std::string EscapeControlCharacters(std::string_view text);
