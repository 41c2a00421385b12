// The provider's file-system and process calls, in one place: the path of
// this library, folder creation and listing, files created with their final
// mode, a lock between processes that share a seal store.
// Threads: each call is independent; callers serialise work on one folder
// (the provider holds its one lock around every export).
#pragma once

#include <sys/types.h>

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
std::optional<std::string> ReadWholeFile(const std::string& path);

// True when `path` names a regular file.
bool IsRegularFile(const std::string& path);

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
// between processes until the object ends. locked() is false when the file
// could not be opened or locked.
class FileLock {
 public:
  explicit FileLock(const std::string& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool locked() const { return locked_; }

 private:
  int fd_ = -1;
  bool locked_ = false;
};

}  // namespace soft_seal
