// UTF-8 texts and the UTF-16 texts of the Windows wide-character calls, for
// the provider's Windows files (file_system_windows.cc, file_watch_windows.cc).
// Threads: the functions share no state.
#pragma once

#include <windows.h>

#include <string>

namespace soft_seal {

inline std::wstring Wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int count =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(count), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), count);
  return wide;
}

// `wide` in UTF-8, with "/" for every backslash: the provider's path form.
inline std::string Utf8Path(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  const int count = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                        nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(count), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), count,
                      nullptr, nullptr);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return text;
}

}  // namespace soft_seal
