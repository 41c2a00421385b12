// file_system.h on POSIX systems.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "providers/soft_seal/file_system.h"

namespace soft_seal {
namespace {

// Does the module's file work straight on system calls: finding folders, creating, reading and
// listing entries, and holding a lock file. Failures come back as false, an empty string or
// nullopt rather than as exceptions of its own. Writing and reading loop over partial transfers
// and restart after EINTR, so a caller gets a whole file or a failure. Descriptors are opened
// close-on-exec, so a program started by the process does not inherit them or a lock held through
// one.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

}  // namespace

const std::string& ThisLibraryPath() {
  // Runs once, at the first call. dladdr looks up which loaded object contains this function's own
  // address, which gives the library's path rather than the program's.
  static const std::string path = [] {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ThisLibraryPath), &info) == 0 ||
        info.dli_fname == nullptr) {
      return std::string();
    }
    // realpath allocates its result with malloc, hence free as the deleter. If it fails, the name
    // the loader recorded is returned, which may be relative.
    std::unique_ptr<char, decltype(&free)> resolved(realpath(info.dli_fname, nullptr), &free);
    return resolved ? std::string(resolved.get()) : std::string(info.dli_fname);
  }();
  return path;
}

bool IsAbsolutePath(const std::string& path) { return !path.empty() && path.front() == '/'; }

std::string FolderVariable(const char* name) {
  const char* folder = std::getenv(name);
  return folder == nullptr ? std::string() : std::string(folder);
}

std::string UserDataFolder() {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  // A variable that is set but empty counts as unset, so the next choice applies.
  if (data_home != nullptr && *data_home != '\0') return data_home;
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return std::string(home) + "/.local/share";
  return "";
}

bool IsWritableFolder(const std::string& folder) {
  // Creating an entry in a folder takes both write and search permission.
  return access(folder.c_str(), W_OK | X_OK) == 0;
}

bool MakeFolders(const std::string& folder, mode_t mode) {
  struct stat info {};
  if (stat(folder.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
  const std::string parent = ParentFolder(folder);
  // Recurses up to the nearest existing ancestor, then creates downwards: with only /a present,
  // /a/b/c makes /a/b first. The comparison stops the recursion where a path is its own parent.
  // Folders that already exist keep their mode.
  if (parent != folder && !MakeFolders(parent, mode)) return false;
  if (mkdir(folder.c_str(), mode) == 0) return true;
  // Another process may have made it in the meantime.
  return errno == EEXIST && stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool WriteNewFile(const std::string& path, std::string_view bytes, mode_t mode) {
  // O_EXCL makes the call fail if the name exists, even as a symbolic link. The unlink below
  // therefore concerns a file this call created.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return false;
  const bool written = WriteAll(fd, bytes) && fsync(fd) == 0;
  // Closed even after a failed write, and checked because close can still report a write error.
  const bool closed = close(fd) == 0;
  if (written && closed) return true;
  unlink(path.c_str());
  return false;
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::string content;
  bool complete = false;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    // One byte more than the file holds, so the read that finds its end has
    // room and the buffer never moves for a file that kept its size.
    content.resize(static_cast<size_t>(info.st_size) + 1);
    size_t filled = 0;
    for (;;) {
      // Without room, read would be asked for 0 bytes and return 0, which looks like the end of
      // the file. A 100-byte file gets 101 bytes: one read fills 100, the next finds the end.
      if (filled == content.size()) {
        // A file that grew since fstat: read on in larger steps (this once
        // a copy may be left behind).
        content.resize(content.size() * 2 + 4096);
      }
      const ssize_t count = read(fd, content.data() + filled, content.size() - filled);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) {
        complete = count == 0;
        break;
      }
      filled += static_cast<size_t>(count);
    }
    content.resize(filled);
  }
  close(fd);
  if (!complete) {
    // Wipes the partial content, because freeing the string would leave its bytes in memory.
    OPENSSL_cleanse(content.data(), content.size());
    return std::nullopt;
  }
  return content;
}

bool IsRegularFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool PathExists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

std::optional<OthersAccess> AccessByOthers(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return std::nullopt;
  char mode[16];
  std::snprintf(mode, sizeof mode, "mode %04o", static_cast<unsigned>(info.st_mode & 07777));
  // Any group or other bit counts: 0640 & 077 is 040, so true; 0600 gives 0, so false.
  return OthersAccess{(info.st_mode & 077) != 0, mode, "chmod 600"};
}

std::optional<std::vector<std::string>> ListSubfolders(const std::string& folder) {
  struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
  };
  std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
  if (!dir) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    // stat follows links, so a link to a folder is listed too. An entry that cannot be examined is
    // skipped.
    if (stat((folder + "/" + name).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      names.push_back(name);
    }
  }
  return names;
}

std::string MakeTemporaryFolder(const std::string& parent, const std::string& prefix) {
  std::string pattern = parent + "/" + prefix + "XXXXXX";
  // mkdtemp overwrites the six X in place and creates the folder with mode 0700, so pattern then
  // holds the real name.
  if (mkdtemp(pattern.data()) == nullptr) return "";
  return pattern;
}

bool RenameFolder(const std::string& from, const std::string& to) {
  // rename() would replace an empty folder at `to`; a seal folder is never
  // replaced, so refuse when anything is there.
  struct stat info {};
  // lstat also sees a dangling link at `to`, which stat would report as absent.
  if (lstat(to.c_str(), &info) == 0) return false;
  return rename(from.c_str(), to.c_str()) == 0;
}

void RemoveTree(const std::string& path) {
  std::error_code ignored;
  // The error_code overload reports failure without throwing; a link inside the tree is removed,
  // not followed.
  std::filesystem::remove_all(path, ignored);
}

FileLock::FileLock(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // Stored before locking, so the destructor closes the descriptor even when flock fails; locked_
  // alone tells whether the lock is held.
  file_ = fd;
  int result;
  do {
    // Waits until the current holder lets go. The lock belongs to this open of the file, so two
    // FileLock objects on one path exclude each other within a process too.
    result = flock(fd, LOCK_EX);
  } while (result != 0 && errno == EINTR);
  locked_ = result == 0;
}

FileLock::~FileLock() {
  // Closing the descriptor releases the lock.
  if (file_ >= 0) close(static_cast<int>(file_));
}

}  // namespace soft_seal
