#include "util/text_utils.h"

#include <algorithm>
#include <cstdio>
#include <new>

std::string FormatString(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatStringV(format, args);
  va_end(args);
  return text;
}

std::string FormatStringV(const char* format, va_list args) {
  va_list counting;
  va_copy(counting, args);
  const int length = std::vsnprintf(nullptr, 0, format, counting);
  va_end(counting);
  if (length < 0) return "";
  try {
    std::string text(static_cast<size_t>(length) + 1, '\0');
    if (std::vsnprintf(text.data(), text.size(), format, args) != length) return "";
    text.resize(static_cast<size_t>(length));
    return text;
  } catch (const std::bad_alloc&) {
    return "";
  }
}

bool IsValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    ++i;
    size_t needed;
    if (lead < 0x80) {
      continue;
    } else if (lead >= 0xC0 && lead <= 0xDF) {
      needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      // 0xED with 0xA0-0xBF after it would encode a UTF-16 surrogate half.
      if (lead == 0xED && i < text.size() && (static_cast<unsigned char>(text[i]) & 0xA0) == 0xA0) {
        return false;
      }
      needed = 2;
    } else if (lead >= 0xF0 && lead <= 0xF7) {
      needed = 3;
    } else {
      return false;  // a stray continuation byte or a lead byte no encoding uses
    }
    for (; needed > 0; --needed, ++i) {
      if (i >= text.size()) return false;
      const unsigned char next = static_cast<unsigned char>(text[i]);
      if (next < 0x80 || next > 0xBF) return false;
    }
  }
  return true;
}

std::vector<std::string> SplitString(std::string_view text, std::string_view delimiters) {
  if (delimiters.empty()) delimiters = std::string_view("\0", 1);
  std::vector<std::string> tokens;
  size_t start = text.find_first_not_of(delimiters);
  while (start != std::string_view::npos) {
    const size_t end = text.find_first_of(delimiters, start);
    tokens.emplace_back(text.substr(start, end - start));
    if (end == std::string_view::npos) break;
    start = text.find_first_not_of(delimiters, end);
  }
  return tokens;
}

std::string ShortenText(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  const auto is_continuation = [&text](size_t i) {
    return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
  };
  // text[end] is the first byte left out; a sequence has at most three
  // continuation bytes, so its lead byte is at most three bytes back.
  size_t end = max_bytes;
  while (end > 0 && max_bytes - end < 3 && is_continuation(end)) --end;
  if (is_continuation(end)) end = max_bytes;  // no UTF-8 there: any cut will do
  return std::string(text.substr(0, end)) + "...";
}

std::string& ReplaceAll(std::string& text, std::string_view pattern, std::string_view replacement) {
  if (pattern.empty()) return text;
  // Searching again from the start finds the same first occurrence as
  // searching from just before the last replacement: nothing earlier changed.
  // A replacement that contains the pattern would be found again for ever, so
  // then the search continues after the inserted text instead.
  const bool rescan = replacement.find(pattern) == std::string_view::npos;
  size_t position = text.find(pattern);
  while (position != std::string::npos) {
    text.replace(position, pattern.size(), replacement);
    const size_t resume = rescan ? (position >= pattern.size() ? position - pattern.size() + 1 : 0)
                                 : position + replacement.size();
    position = text.find(pattern, resume);
  }
  return text;
}

namespace {

bool IsEscapedControl(char byte) {
  const unsigned char value = static_cast<unsigned char>(byte);
  return value < 0x20 && byte != '\t';
}

}  // namespace

bool HasControlCharacters(std::string_view text) {
  for (const char byte : text) {
    if (IsEscapedControl(byte)) return true;
  }
  return false;
}

std::string EscapeControlCharacters(std::string_view text) {
  constexpr char kHexDigits[] = "0123456789abcdef";
  std::string escaped;
  escaped.reserve(text.size());
  for (const char byte : text) {
    if (!IsEscapedControl(byte)) {
      escaped += byte;
    } else if (byte == '\n') {
      escaped += "\\n";
    } else if (byte == '\r') {
      escaped += "\\r";
    } else {
      const unsigned char value = static_cast<unsigned char>(byte);
      escaped += "\\x";
      escaped += kHexDigits[value >> 4];
      escaped += kHexDigits[value & 0x0F];
    }
  }
  return escaped;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

std::string_view TrimBlanks(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}
