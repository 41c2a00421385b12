// Strict UTF-8 decoding with the XML 1.0 character rules (see xml_text.h).
#include "rpc/xml_text.h"

#include <cstdint>

namespace {

bool IsXmlChar(std::uint32_t code_point) {
  if (code_point < 0x20) return code_point == 0x09 || code_point == 0x0A || code_point == 0x0D;
  if (code_point <= 0xD7FF) return true;
  if (code_point < 0xE000) return false;  // surrogates
  if (code_point <= 0xFFFD) return true;
  return code_point >= 0x10000 && code_point <= 0x10FFFF;
}

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

bool IsXmlText(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t extra;
    std::uint32_t code_point;
    std::uint32_t minimum;  // smallest code point of this length: no overlong forms
    if (lead < 0x80) {
      extra = 0, code_point = lead, minimum = 0;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1, code_point = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, code_point = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, code_point = lead & 0x07, minimum = 0x10000;
    } else {
      return false;  // a continuation byte or 0xF8-0xFF where a character starts
    }
    if (bytes.size() - i <= extra) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if (!IsContinuation(next)) return false;
      code_point = (code_point << 6) | (next & 0x3F);
    }
    if (code_point < minimum || !IsXmlChar(code_point)) return false;
    i += extra + 1;
  }
  return true;
}
