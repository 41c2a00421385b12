// Windows implementation of platform/dynamic_library.h.
//
// The loader looks for the DLLs a library imports in the library's own folder
// first when it is loaded with LOAD_WITH_ALTERED_SEARCH_PATH. That alone
// would load whatever lies there, so before the provider, each DLL it needs
// (its import and delay-load tables, platform/windows/pe_dependencies.h)
// that lies in its folder is checked and loaded by the full path that was
// checked, deepest first: the loader then finds it loaded by its name. When
// one of them is not trusted, nothing of the operation is loaded with the
// folder searched: the loader then looks only where it always does (the
// server's folder, the system's folders, the current folder, PATH).
#include "platform/dynamic_library.h"

#include <windows.h>

#include <algorithm>
#include <set>

#include "platform/file_system.h"
#include "platform/windows/pe_dependencies.h"
#include "platform/windows/wide_text.h"

namespace platform {

struct DynamicLibrary {
  HMODULE handle = nullptr;
  // In the order loaded, deepest dependencies first; freed after `handle`,
  // in reverse order.
  std::vector<HMODULE> companions;
};

namespace {

// No "insert the disk" or "cannot find the file" dialog may wait for a user
// who is not there; a failed load is reported by its error code instead.
constexpr UINT kNoDialogs = SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX;

// The system's message for `code` in `language`, without the line break it
// ends with; "" when it has none.
std::string MessageText(int code, LANGID language) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
      nullptr, static_cast<DWORD>(code), language, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (length == 0 || text == nullptr) return "";
  std::wstring message(text, length);
  LocalFree(text);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r')) {
    message.pop_back();
  }
  return Narrow(message);
}

// The last error of the calling thread, described in `language`.
SystemError LastSystemError(LANGID language = LANG_USER_DEFAULT) {
  const DWORD code = GetLastError();
  return SystemError{static_cast<int>(code), MessageText(static_cast<int>(code), language)};
}

// File names compare without regard to case on Windows.
std::string FoldedCase(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  });
  return name;
}

// What PlanCompanions has found so far for one provider.
struct CompanionSearch {
  const std::string& folder;
  std::set<std::string> visited;      // folded names already handled, so that cycles end
  std::vector<std::wstring> to_load;  // checked paths, deepest dependencies first
  std::vector<SkippedCompanion>* skipped;
};

// Walks, depth first, every DLL named in `path`'s import tables that lies in
// the provider's folder: trusted ones are planned for loading after their
// own dependencies, untrusted ones recorded as skipped. The resolved path
// that was checked is the one read and loaded. A name the process has loaded
// already is what the loader takes for it, wherever it lies: it is left
// alone.
void PlanCompanions(const std::string& path, CompanionSearch* search) {
  for (const std::string& name : ReadPeImportNamesFromFile(path)) {
    // A name with a separator is a path of its own, not looked up in a folder.
    if (name.find_first_of("\\/") != std::string::npos) continue;
    if (!search->visited.insert(FoldedCase(name)).second) continue;
    if (GetModuleHandleW(Widen(name).c_str()) != nullptr) continue;
    const std::string companion = search->folder + name;
    if (!PathExists(companion)) continue;
    const CodeFileTrust trust = CheckTrustedCodeFile(companion);
    if (!trust.trusted) {
      search->skipped->push_back({companion, trust.reason});
      continue;
    }
    PlanCompanions(trust.resolved_path, search);
    search->to_load.push_back(Widen(trust.resolved_path));
  }
}

void FreeCompanions(const std::vector<HMODULE>& companions) {
  for (auto it = companions.rbegin(); it != companions.rend(); ++it) FreeLibrary(*it);
}

// Loads `path` with `flags`, the calling thread showing no error dialog.
// LOAD_WITH_ALTERED_SEARCH_PATH takes the folder only from a path written
// with backslashes.
HMODULE Load(std::wstring path, DWORD flags) {
  std::replace(path.begin(), path.end(), L'/', L'\\');
  DWORD previous_mode = 0;
  const bool mode_set = SetThreadErrorMode(kNoDialogs, &previous_mode);
  const HMODULE module = LoadLibraryExW(path.c_str(), nullptr, flags);
  const DWORD error = GetLastError();
  if (mode_set) SetThreadErrorMode(previous_mode, nullptr);
  SetLastError(error);
  return module;
}

}  // namespace

DynamicLibrary* OpenDynamicLibrary(const std::string& path, const std::string& folder,
                                   std::vector<SkippedCompanion>* skipped, SystemError* error) {
  // Process-wide as well: a DLL's own loads at run time and the process's
  // other threads show no dialog either.
  SetErrorMode(GetErrorMode() | kNoDialogs);

  const size_t skipped_before = skipped->size();
  const std::string file_name = path.substr(path.find_last_of("\\/") + 1);
  CompanionSearch search{folder, {FoldedCase(file_name)}, {}, skipped};
  PlanCompanions(path, &search);
  const DWORD flags = skipped->size() == skipped_before ? LOAD_WITH_ALTERED_SEARCH_PATH : 0;

  // A companion that fails to load is left out: loading the provider then
  // reports what is missing.
  std::vector<HMODULE> companions;
  for (const std::wstring& companion : search.to_load) {
    if (const HMODULE module = Load(companion, flags)) companions.push_back(module);
  }
  const HMODULE handle = Load(Widen(path), flags);
  if (handle == nullptr) {
    // A failed load is described in US English whatever the user's language,
    // as the log of every installation should read alike.
    *error = LastSystemError(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    FreeCompanions(companions);
    return nullptr;
  }
  return new DynamicLibrary{handle, std::move(companions)};
}

void* FindDynamicSymbol(DynamicLibrary* library, const char* name, SystemError* error) {
  void* address = reinterpret_cast<void*>(GetProcAddress(library->handle, name));
  if (address == nullptr) *error = LastSystemError();
  return address;
}

bool CloseDynamicLibrary(DynamicLibrary* library, SystemError* error) {
  if (!FreeLibrary(library->handle)) {
    *error = LastSystemError();
    return false;
  }
  FreeCompanions(library->companions);
  delete library;
  return true;
}

std::string SystemErrorText(int code) { return MessageText(code, LANG_USER_DEFAULT); }

}  // namespace platform
