// UTF-8 and UTF-16 through the system's converters (see
// platform/windows/wide_text.h).
#include "platform/windows/wide_text.h"

#include <windows.h>

#include <climits>

namespace platform {

std::wstring Widen(const std::string& text) {
  // The converter takes its length as an int and rejects a length of 0, so both cases end here.
  if (text.empty() || text.size() > INT_MAX) return L"";
  const int size = static_cast<int>(text.size());
  // The first call measures, the second fills. With the length given, zeros inside the text are
  // kept and no terminator is counted.
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  if (length <= 0) return L"";
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
  return wide;
}

std::string Narrow(const std::wstring& text) {
  if (text.empty() || text.size() > INT_MAX) return "";
  const int size = static_cast<int>(text.size());
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return "";
  std::string narrow(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), length, nullptr, nullptr);
  return narrow;
}

bool WidenInto(const char* text, wchar_t* out, std::size_t capacity) {
  // A room of 0 must not reach the converter, which would then return the needed size, a positive
  // number that looks like success.
  const int room = capacity > INT_MAX ? INT_MAX : static_cast<int>(capacity);
  // -1: the terminating zero is converted too.
  if (room > 0 && MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, out, room) > 0) {
    return true;
  }
  // A failed conversion may have left part of the text in `out`.
  if (capacity > 0) out[0] = L'\0';
  return false;
}

}  // namespace platform
