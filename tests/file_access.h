// Access rights of files, for tests: what a file grants, and a guard that
// sets the process's umask for the length of a scope. Test-only; not
// thread-safe (the umask is the process's).
#pragma once

#include <sys/stat.h>

#include <string>

#ifdef _WIN32
#include "platform/windows/access_list_test_support.h"
#endif

// The access rights of the file at `path` (a link is followed), as chmod
// writes them; 0 when there is no such file.
inline unsigned Permissions(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : saved_(umask(mask)) {}
  ~ScopedUmask() { umask(saved_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t saved_;
};

// Lets other accounts change the file at `path` (on Windows: Everyone, by
// its access control list, which chmod does not touch). Returns why
// CheckTrustedCodeFile then refuses the file; "" when the rights could not
// be set.
inline std::string LetOthersWrite(const std::string& path) {
#ifdef _WIN32
  return SetAccessList(path, L"D:(A;;FRFW;;;WD)") ? "file is writable by Everyone" : "";
#else
  return chmod(path.c_str(), 0666) == 0 ? "file is writable by others" : "";
#endif
}
