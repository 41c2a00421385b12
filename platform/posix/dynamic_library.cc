#include "platform/dynamic_library.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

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

bool IsRegularFile(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// Opens, depth first, every library named in `path`'s DT_NEEDED entries that
// lies in `folder`, appending the handles to `companions`. `visited` holds
// the paths already handled, so that dependency cycles end. A companion that
// fails to open is skipped: opening the provider then reports what is missing.
void OpenCompanions(const std::string& path, const std::string& folder,
                    std::set<std::string>* visited, std::vector<void*>* companions) {
  for (const std::string& name : ReadElfNeededNamesFromFile(path)) {
    // A name with a slash is a path of its own, not looked up in any folder.
    if (name.find('/') != std::string::npos) continue;
    const std::string companion = folder + name;
    if (!visited->insert(companion).second || !IsRegularFile(companion)) continue;
    OpenCompanions(companion, folder, visited, companions);
    if (void* handle = dlopen(companion.c_str(), kOpenMode)) companions->push_back(handle);
  }
}

void CloseCompanions(const std::vector<void*>& companions) {
  for (auto it = companions.rbegin(); it != companions.rend(); ++it) dlclose(*it);
}

}  // namespace

DynamicLibrary* OpenDynamicLibrary(const std::string& path, const std::string& folder,
                                   SystemError* error) {
  std::vector<void*> companions;
  std::set<std::string> visited = {path};
  OpenCompanions(path, folder, &visited, &companions);

  dlerror();
  errno = 0;
  void* handle = dlopen(path.c_str(), kOpenMode);
  if (handle == nullptr) {
    *error = LastDynamicLinkerError(errno);
    CloseCompanions(companions);
    return nullptr;
  }
  return new DynamicLibrary{handle, std::move(companions)};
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
