// Access rights of files, for tests: what a file grants, and a guard that
// sets the process's umask for the length of a scope. Test-only; not
// thread-safe (the umask is the process's).
#pragma once

#include <sys/stat.h>

#include <string>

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
