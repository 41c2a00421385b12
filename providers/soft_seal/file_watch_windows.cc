// file_watch.h on Windows: the system's change notice of folders
// (FindFirstChangeNotificationW). A notice watches the entries of one
// folder: their names, sizes, attributes, write times and access lists. A
// watched path gets a notice on its folder, and on itself when it is a
// folder, so the changes inotify reports on POSIX are all seen: writes to
// the file, entries coming and going beside it or inside it. A change is
// reported by the notice, not found by comparing times and sizes, so a file
// put back with its old size and time shows too.
#include <windows.h>

#include <map>
#include <mutex>

#include "providers/soft_seal/file_system.h"
#include "providers/soft_seal/file_watch.h"
#include "providers/soft_seal/wide_text_windows.h"

namespace soft_seal {
namespace {

constexpr DWORD kChanges = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                           FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                           FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SECURITY;

// True when every change to `path` is reported by this machine's notice: a
// fixed or RAM disk (a network share reports only what the server passes
// on); also for a path that does not exist (yet).
bool NoticeSeesAllChanges(const std::string& path) {
  const std::wstring wide = Wide(path);
  if (GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  wchar_t volume[MAX_PATH + 1];
  if (!GetVolumePathNameW(wide.c_str(), volume, MAX_PATH + 1)) return false;
  const UINT type = GetDriveTypeW(volume);
  return type == DRIVE_FIXED || type == DRIVE_RAMDISK;
}

bool IsFolder(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The library's notices, one per watched folder, closed when the library is
// unloaded.
class ChangeNotice {
 public:
  ChangeNotice() = default;
  ~ChangeNotice() {
    for (const auto& [folder, handle] : notices_) FindCloseChangeNotification(handle);
  }
  ChangeNotice(const ChangeNotice&) = delete;
  ChangeNotice& operator=(const ChangeNotice&) = delete;

  // Watches the folder of `path`, and `path` itself when it is a folder.
  bool Watch(const std::string& path) {
    const std::string folder = ParentFolder(path);
    if (!NoticeSeesAllChanges(folder) || !NoticeSeesAllChanges(path)) return false;
    const std::lock_guard lock(mutex_);
    if (!WatchFolder(folder)) return false;
    // A path that does not exist yet appears as an entry of its folder; a
    // file's own changes show there too.
    return !IsFolder(path) || WatchFolder(path);
  }

  uint64_t ChangeCount() {
    const std::lock_guard lock(mutex_);
    for (const auto& [folder, handle] : notices_) {
      // A signalled notice is armed again for the next change.
      if (WaitForSingleObject(handle, 0) == WAIT_OBJECT_0) {
        ++change_count_;
        FindNextChangeNotification(handle);
      }
    }
    return change_count_;
  }

 private:
  bool WatchFolder(const std::string& folder) {
    if (notices_.count(folder) != 0) return true;
    const HANDLE handle = FindFirstChangeNotificationW(Wide(folder).c_str(), FALSE, kChanges);
    if (handle == INVALID_HANDLE_VALUE) return false;
    notices_.emplace(folder, handle);
    return true;
  }

  std::mutex mutex_;
  std::map<std::string, HANDLE> notices_;  // by folder path
  uint64_t change_count_ = 0;
};

ChangeNotice& TheNotice() {
  static ChangeNotice notice;
  return notice;
}

}  // namespace

namespace change_notice {

bool Watch(const std::string& path) { return TheNotice().Watch(path); }

uint64_t ChangeCount() { return TheNotice().ChangeCount(); }

}  // namespace change_notice

}  // namespace soft_seal
