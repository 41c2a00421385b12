// Shared libraries through the operating system: loading one by its full path
// so that the libraries it needs are also found in its own folder, looking up
// its exports, freeing it, and the system's texts for error codes.
//
// Each platform has one implementation file (platform/posix/dynamic_library.cc,
// platform/windows/dynamic_library.cc).
// Nothing throws; failures come back as a SystemError. A handle is used by one
// thread at a time; different handles may be used from different threads.
#pragma once

#include <string>
#include <vector>

namespace platform {

// A failed system call: the system's error code and its own description of
// the failure, "" when the system gave none.
struct SystemError {
  int code = 0;
  std::string text;
};

// A loaded library together with whatever was loaded for it from its folder.
// Opaque; owned by the caller from OpenDynamicLibrary until a successful
// CloseDynamicLibrary.
struct DynamicLibrary;

// A library in the provider's folder that was not loaded for it because it is
// not trusted (platform/file_system.h, CheckTrustedCodeFile).
struct SkippedCompanion {
  std::string path;
  std::string reason;
};

// Loads the library file at `path`, which lies in `folder` (ending with a
// separator); the caller has checked that `path` itself is trusted. Libraries
// it needs that lie in `folder` are loaded from there, even when the system's
// search path does not name that folder, and stay loaded as long as the
// library; each is checked first, and one that is not trusted is left out and
// appended to `*skipped` (loading `path` then fails unless the system finds
// that library elsewhere). Returns null and fills `*error` on failure; on
// Windows its text is the system's message in US English.
DynamicLibrary* OpenDynamicLibrary(const std::string& path, const std::string& folder,
                                   std::vector<SkippedCompanion>* skipped, SystemError* error);

// Address of the export `name` of `library`, or null with `*error` filled.
void* FindDynamicSymbol(DynamicLibrary* library, const char* name, SystemError* error);

// Frees `library`, then what was loaded for it, and deletes the handle.
// Returns false and fills `*error` when the system refused; the handle then
// stays valid and loaded.
bool CloseDynamicLibrary(DynamicLibrary* library, SystemError* error);

// The system's description of error `code`; "" when it has none.
std::string SystemErrorText(int code);

}  // namespace platform
