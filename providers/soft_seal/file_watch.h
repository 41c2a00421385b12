// Noticing that files or folders changed since something was read from
// them, without looking at them again at every call: the system's change
// notice (inotify on Linux, file_watch_posix.cc; the folder change notice on
// Windows, file_watch_windows.cc) reports writes, attribute changes, and
// entries created, deleted or renamed, for each watched entry and for the
// folder that holds it. The notice is exact: two changes within one tick of the file system's
// clock, or a file put back with its old size and time, are both reported.
//
// One notice serves the whole library, and any change it reports makes
// every Watch changed: what was read is read again at its next use. Changes
// are rare, and reading again is cheap.
//
// Where the notice cannot be trusted, a Watch never holds, so what it guards
// is read again at every use: when the system gives no notice, or for a path
// on a file system outside the known local ones (a network file system
// reports only the changes made on this machine; on Windows: a path not on
// a fixed or RAM disk).
// Threads: a Watch belongs to one thread at a time; the notice behind it is
// shared under a lock of its own.
#pragma once

#include <cstdint>
#include <string>

namespace soft_seal {

class Watch {
 public:
  // Watches `path` and its folder from now on. Call it before reading what
  // the path holds, so that a change made while reading shows.
  void Add(const std::string& path);

  // True when nothing watched changed since the first Add: what was read
  // then is still what the files hold. False for a Watch without entries.
  bool Unchanged() const;

 private:
  bool watched_ = false;  // the first Add was made
  bool trusted_ = true;   // every Add could be watched
  uint64_t since_ = 0;    // the notice's count of changes at the first Add
};

// The system's side of the one notice of the library, which Watch uses.
namespace change_notice {

// Watches `path`, when it exists, and its folder, which must. False when
// the changes of either may go unreported.
bool Watch(const std::string& path);

// Grows whenever changes have been reported since the last call.
uint64_t ChangeCount();

}  // namespace change_notice

}  // namespace soft_seal
