#include "platform/dynamic_library.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

#include "platform/file_system.h"
#include "platform/posix/elf_dependencies.h"

namespace platform {

// The dynamic linker has no "extra search folder for this one load", and a
// provider's folder is normally on no search path. So before the provider,
// each library it needs that lies in its folder is opened by full path: the
// dynamic linker then finds it already loaded (by its soname) while resolving
// the provider's dependencies.
struct DynamicLibrary {
  void* handle = nullptr;
  // In the order opened, deepest dependencies first; closed after `handle`,
  // in reverse order.
  std::vector<void*> companions;
};

namespace {

constexpr int kOpenMode = RTLD_NOW | RTLD_LOCAL;

SystemError LastDynamicLinkerError(int code) {
  const char* text = dlerror();
  return SystemError{code, text != nullptr ? text : ""};
}

// What OpenCompanions has done so far for one provider.
struct CompanionSearch {
  const std::string& folder;
  std::set<std::string> visited;  // paths already handled, so that cycles end
  std::vector<void*> companions;
  std::vector<SkippedCompanion>* skipped;
};

// Opens, depth first, every library named in `path`'s DT_NEEDED entries that
// lies in the provider's folder and is trusted, appending the handles to the
// search's companions; untrusted ones are recorded as skipped. The resolved
// path that was checked is the one read and opened. A companion that fails to
// open is left out too: opening the provider then reports what is missing.
void OpenCompanions(const std::string& path, CompanionSearch* search) {
  for (const std::string& name : ReadElfNeededNamesFromFile(path)) {
    // A name with a slash is a path of its own, not looked up in any folder.
    if (name.find('/') != std::string::npos) continue;
    const std::string companion = search->folder + name;
    if (!search->visited.insert(companion).second || !PathExists(companion)) continue;
    const CodeFileTrust trust = CheckTrustedCodeFile(companion);
    if (!trust.trusted) {
      search->skipped->push_back({companion, trust.reason});
      continue;
    }
    OpenCompanions(trust.resolved_path, search);
    if (void* handle = dlopen(trust.resolved_path.c_str(), kOpenMode)) {
      search->companions.push_back(handle);
    }
  }
}

void CloseCompanions(const std::vector<void*>& companions) {
  for (auto it = companions.rbegin(); it != companions.rend(); ++it) dlclose(*it);
}

}  // namespace

DynamicLibrary* OpenDynamicLibrary(const std::string& path, const std::string& folder,
                                   std::vector<SkippedCompanion>* skipped, SystemError* error) {
  CompanionSearch search{folder, {path}, {}, skipped};
  OpenCompanions(path, &search);

  dlerror();
  errno = 0;
  void* handle = dlopen(path.c_str(), kOpenMode);
  if (handle == nullptr) {
    *error = LastDynamicLinkerError(errno);
    CloseCompanions(search.companions);
    return nullptr;
  }
  return new DynamicLibrary{handle, std::move(search.companions)};
}

void* FindDynamicSymbol(DynamicLibrary* library, const char* name, SystemError* error) {
  dlerror();
  errno = 0;
  void* address = dlsym(library->handle, name);
  if (address == nullptr) *error = LastDynamicLinkerError(errno);
  return address;
}

bool CloseDynamicLibrary(DynamicLibrary* library, SystemError* error) {
  dlerror();
  errno = 0;
  if (dlclose(library->handle) != 0) {
    *error = LastDynamicLinkerError(errno);
    return false;
  }
  CloseCompanions(library->companions);
  delete library;
  return true;
}

std::string SystemErrorText(int code) {
  // Unlike strerror, this tells a known code from an unknown one ("Unknown
  // error N" would hide that the system has no text).
  const char* text = strerrordesc_np(code);
  return text != nullptr ? text : "";
}

}  // namespace platform
