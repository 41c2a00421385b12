// Whether a test runs under Wine rather than on Windows itself, for the
// few expectations that differ by design there (Wine keeps no access lists
// of its own, and its table of connections names no owning process).
// Test-only.
#pragma once

#include <windows.h>

inline bool RunsOnWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}
