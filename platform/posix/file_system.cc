// POSIX implementation of platform/file_system.h.
#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

extern char** environ;

namespace platform {
namespace {

// Whether the entry itself (not a link's target) is a folder. The listing's
// own type is used when the file system provides one; otherwise lstat.
bool EntryIsFolder(const std::string& folder, const dirent& entry) {
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
  struct stat info;
  const std::string path = folder + "/" + entry.d_name;
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string BaseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

struct ModuleSearch {
  const std::string* file_name;
  std::string path;
};

int MatchModule(dl_phdr_info* info, size_t /*size*/, void* data) {
  auto* search = static_cast<ModuleSearch*>(data);
  if (info->dlpi_name == nullptr || BaseName(info->dlpi_name) != *search->file_name) return 0;
  search->path = info->dlpi_name;
  return 1;  // stops the iteration at the first match
}

// The system's description of error `code`, never null.
std::string ErrorDescription(int code) {
  const char* text = strerrordesc_np(code);
  return text != nullptr ? text : "error " + std::to_string(code);
}

CodeFileTrust Untrusted(std::string reason) { return CodeFileTrust{false, "", std::move(reason)}; }

bool OwnedByTrustedUser(const struct stat& info) {
  return info.st_uid == 0 || info.st_uid == geteuid();
}

// "writable by others", "writable by group", or "" when neither may write.
const char* WriteAccessOfOthers(const struct stat& info) {
  if ((info.st_mode & S_IWOTH) != 0) return "writable by others";
  if ((info.st_mode & S_IWGRP) != 0) return "writable by group";
  return "";
}

// Why the folder `folder` (an absolute path without links) could let someone
// else change what lies below it; "" when it cannot.
std::string FolderProblem(const std::string& folder) {
  struct stat info;
  if (lstat(folder.c_str(), &info) != 0) {
    const int error = errno;
    return "folder " + folder + " cannot be examined: " + ErrorDescription(error);
  }
  // The resolved path had no links; one now means it was changed meanwhile.
  if (!S_ISDIR(info.st_mode)) return "folder " + folder + " is not a folder";
  if (!OwnedByTrustedUser(info)) {
    return "folder " + folder + " is owned by uid " + std::to_string(info.st_uid);
  }
  const std::string writable = WriteAccessOfOthers(info);
  if (!writable.empty() && (info.st_mode & S_ISVTX) == 0) {
    return "folder " + folder + " is " + writable;
  }
  return "";
}

// The folder holding `path` (absolute, resolved); "/" for "/" itself.
std::string ParentFolder(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// An open that failed with `error`, as CheckedFile tells it. With O_NOFOLLOW
// a link gives ELOOP; with O_NONBLOCK a FIFO that nobody reads, or a socket,
// gives ENXIO instead of waiting.
CheckedFile RefusedOpen(int error) {
  if (error == ELOOP) return CheckedFile{-1, "it is a symbolic link"};
  if (error == ENXIO || error == EISDIR) return CheckedFile{-1, "it is not a regular file"};
  return CheckedFile{-1, ErrorDescription(error)};
}

// Why the open file `info` describes may not be used; "" when it may. `own`
// asks for a file of this user with one name, which nobody else can have
// put in its place.
std::string FileRefusal(const struct stat& info, bool own) {
  if (!S_ISREG(info.st_mode)) return "it is not a regular file";
  if (!own) return "";
  if (info.st_uid != geteuid()) return "it is owned by uid " + std::to_string(info.st_uid);
  if (info.st_nlink != 1) return "it has " + std::to_string(info.st_nlink) + " names";
  return "";
}

// Opens `path` without following a link or waiting for a FIFO's other end,
// and keeps it only when FileRefusal finds nothing against it.
CheckedFile OpenChecked(const std::string& path, int flags, unsigned permissions, bool own) {
  const int descriptor = open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                              static_cast<mode_t>(permissions));
  if (descriptor < 0) return RefusedOpen(errno);
  struct stat info;
  std::string refusal =
      fstat(descriptor, &info) == 0 ? FileRefusal(info, own) : ErrorDescription(errno);
  if (refusal.empty()) return CheckedFile{descriptor, ""};
  close(descriptor);
  return CheckedFile{-1, std::move(refusal)};
}

}  // namespace

bool ListFolder(const std::string& folder, std::vector<FolderEntry>* entries) {
  entries->clear();
  DIR* listing = opendir(folder.c_str());
  if (listing == nullptr) return false;
  while (const dirent* entry = readdir(listing)) {
    entries->push_back(FolderEntry{entry->d_name, EntryIsFolder(folder, *entry)});
  }
  closedir(listing);
  return true;
}

bool PathExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string FileIdentity(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return "";
  return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino) + ":" +
         std::to_string(status.st_size) + ":" + std::to_string(status.st_mtim.tv_sec) + "." +
         std::to_string(status.st_mtim.tv_nsec);
}

CodeFileTrust CheckTrustedCodeFile(const std::string& path) {
  const std::unique_ptr<char, decltype(&free)> resolved(realpath(path.c_str(), nullptr), &free);
  if (resolved == nullptr) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return Untrusted("no such file");
    return Untrusted("the path cannot be resolved: " + ErrorDescription(error));
  }
  const std::string file = resolved.get();
  struct stat info;
  if (lstat(file.c_str(), &info) != 0) return Untrusted("no such file");
  if (!S_ISREG(info.st_mode)) return Untrusted("not a regular file");
  if (!OwnedByTrustedUser(info)) {
    return Untrusted("file is owned by uid " + std::to_string(info.st_uid));
  }
  const std::string writable = WriteAccessOfOthers(info);
  if (!writable.empty()) return Untrusted("file is " + writable);
  for (std::string folder = ParentFolder(file);; folder = ParentFolder(folder)) {
    std::string problem = FolderProblem(folder);
    if (!problem.empty()) return Untrusted(std::move(problem));
    if (folder == "/") break;
  }
  return CodeFileTrust{true, file, ""};
}

std::string ExecutablePath() {
  char buffer[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
  // A result that fills the buffer may have been cut short.
  if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer) return "";
  return std::string(buffer, static_cast<size_t>(length));
}

std::string LoadedModulePath(const std::string& file_name) {
  if (file_name.empty()) return "";
  ModuleSearch search{&file_name, ""};
  dl_iterate_phdr(MatchModule, &search);
  return search.path;
}

std::string TempFolder() {
  const char* configured = getenv("TMPDIR");
  std::string folder = configured != nullptr && configured[0] == '/' ? configured : "/tmp";
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  return folder + "/";
}

bool CreatePrivateFolder(const std::string& path) { return mkdir(path.c_str(), 0700) == 0; }

bool IsFolderOwnedByCurrentUser(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid();
}

unsigned long CurrentUserId() { return geteuid(); }

const char* const* EnvironmentEntries() {
  // clearenv() may leave no environment at all; callers still get a list.
  static const char* const kNoEntries[] = {nullptr};
  return environ != nullptr ? environ : kNoEntries;
}

int OpenForWritingNoFollow(const char* path, unsigned permissions, bool append) {
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
  return open(path, flags, static_cast<mode_t>(permissions));
}

void CloseFile(int descriptor) { close(descriptor); }

bool CanOpenForAppending(const std::string& path, unsigned permissions) {
  const int descriptor =
      open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, static_cast<mode_t>(permissions));
  if (descriptor < 0) return false;
  close(descriptor);
  return true;
}

bool NarrowPermissions(int descriptor, unsigned permissions) {
  struct stat info;
  if (fstat(descriptor, &info) != 0 || info.st_uid != geteuid()) return false;
  const mode_t current = info.st_mode & 07777;
  const mode_t narrowed = current & static_cast<mode_t>(permissions);
  return narrowed == current || fchmod(descriptor, narrowed) == 0;
}

bool WritesLineEndsAsCrLf(int) { return false; }

CheckedFile OpenOwnFileForWriting(const std::string& path, unsigned permissions, bool append) {
  CheckedFile file =
      OpenChecked(path, O_WRONLY | O_CREAT | (append ? O_APPEND : 0), permissions, /*own=*/true);
  // Emptied only now: the open itself must not cut a file that is not ours.
  if (file.descriptor >= 0 && !append && ftruncate(file.descriptor, 0) != 0) {
    const int error = errno;
    close(file.descriptor);
    return CheckedFile{-1, ErrorDescription(error)};
  }
  return file;
}

CheckedFile OpenRegularFileForReading(const std::string& path) {
  return OpenChecked(path, O_RDONLY, 0, /*own=*/false);
}

bool WriteWhole(int descriptor, const std::string& bytes) {
  for (std::size_t written = 0; written < bytes.size();) {
    const ssize_t count = write(descriptor, bytes.data() + written, bytes.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    written += static_cast<std::size_t>(count);
  }
  return true;
}

bool ReadToEnd(int descriptor, std::string* bytes) {
  char buffer[4096];
  for (;;) {
    const ssize_t count = read(descriptor, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return false;
    if (count == 0) return true;
    bytes->append(buffer, static_cast<std::size_t>(count));
  }
}

}  // namespace platform
