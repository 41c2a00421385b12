// The provider's file-system and process calls, in one place: the path of
// this library, folder creation and listing, files created with their final
// mode, who may read a file, a lock between processes that share a seal
// store. file_system_posix.cc and file_system_windows.cc implement them (the
// build takes the one of its system); the parts that need no system call are
// in file_system.cc.
//
// Paths are UTF-8 with "/" between their parts on every system (Windows
// takes "/" as well as the backslash; the paths given out here use "/").
// On Windows a mode given to a creating call counts only as private or not:
// a mode without bits for group and others (0600, 0700) gives the new file
// or folder an access list of its own that lets in only the process's
// account (its owner), SYSTEM and the Administrators, inherited by what a
// folder holds; any other mode leaves it the list its folder passes on.
// Threads: each call is independent and safe from any thread; work on a
// folder that must not meet other work on it (making the demo seal) takes a
// FileLock.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace soft_seal {

// Absolute path of the library file this code was loaded from; "" when the
// system cannot name it. Resolved at the first call and kept: the library
// stays where it was loaded from.
const std::string& ThisLibraryPath();

// The folder part of `path` (text before the last "/"), "/" for a top-level
// entry.
std::string ParentFolder(const std::string& path);

// True when `path` does not depend on the current folder: "/..." on POSIX;
// "C:/..." or a network path "//..." (or their backslash forms) on Windows.
bool IsAbsolutePath(const std::string& path);

// The folder an environment variable names, in the provider's path form
// ("/" between the parts, UTF-8 also on Windows, where the variable is read
// in UTF-16), so a message naming a file in it spells one separator; "" when
// the variable is unset or empty.
std::string FolderVariable(const char* name);

// The folder for this user's application data: $XDG_DATA_HOME, else
// $HOME/.local/share (POSIX); %LOCALAPPDATA% (Windows). "" when the
// environment names none.
std::string UserDataFolder();

// True when the current user may create files in `folder`.
bool IsWritableFolder(const std::string& folder);

// Creates `folder` and any missing parents, each new one with `mode`. True
// when the folder exists afterwards.
bool MakeFolders(const std::string& folder, mode_t mode);

// Creates the file `path`, which must not exist, with `mode` from the start
// (so a private file is never readable by others), writes `bytes` and flushes
// them to disk. False on any failure; a partial file is removed.
bool WriteNewFile(const std::string& path, std::string_view bytes, mode_t mode);

// The whole content of a regular file, or nothing when it cannot be read.
// The bytes go into one buffer sized from the file (wiped when the read
// fails), so a secret read this way leaves no stray copy in memory unless
// the file grows while it is read.
std::optional<std::string> ReadWholeFile(const std::string& path);

// True when `path` names a regular file.
bool IsRegularFile(const std::string& path);

// True when anything exists at `path` (a link counts by what it points to).
bool PathExists(const std::string& path);

// Whether accounts other than the owner of the file `path` may open it, and
// how the file says so. On POSIX: any permission bit of group or others
// (mode & 077). On Windows: an entry of the file's access list that allows
// any access to an account other than its owner (or OWNER RIGHTS, whoever
// owns it), the system itself (LocalSystem) and the Administrators group, or
// no access list at all.
struct OthersAccess {
  bool granted = false;
  std::string description;  // the file's access as the system shows it, e.g. "mode 0644"
  std::string remedy;       // the command that leaves the file to its owner, e.g. "chmod 600"
};
// Nothing when the file cannot be examined (it does not exist).
std::optional<OthersAccess> AccessByOthers(const std::string& path);

// Names of the subfolders of `folder`, without "." and ".."; nothing when the
// folder cannot be listed.
std::optional<std::vector<std::string>> ListSubfolders(const std::string& folder);

// Creates a new, empty folder with mode 0700 inside `parent`, named `prefix`
// followed by random characters; "" on failure.
std::string MakeTemporaryFolder(const std::string& parent, const std::string& prefix);

// Renames the folder `from` to `to`; fails when `to` exists.
bool RenameFolder(const std::string& from, const std::string& to);

// Removes `path` with everything below it; failures are ignored.
void RemoveTree(const std::string& path);

// An exclusive lock on the file `path` (created 0600 when missing), held
// until the object ends against other processes and other threads alike:
// each lock opens the file anew (flock, LockFileEx), and the system locks an
// open file, not a process. locked() is false when the file could not be
// opened or locked.
class FileLock {
 public:
  explicit FileLock(const std::string& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool locked() const { return locked_; }

 private:
  // The open lock file: a descriptor (POSIX) or a handle (Windows); -1, the
  // invalid value of both, when none is open.
  std::intptr_t file_ = -1;
  bool locked_ = false;
};

}  // namespace soft_seal
