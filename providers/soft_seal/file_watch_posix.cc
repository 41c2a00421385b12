// file_watch.h on Linux: one inotify instance for the library.
#include <errno.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <mutex>

#include "providers/soft_seal/file_system.h"
#include "providers/soft_seal/file_watch.h"

namespace soft_seal {
namespace {

// What counts as a change: writes, attributes (permissions, times), entries
// coming and going. Opening and reading do not: the library reads these
// files itself.
constexpr uint32_t kChanges = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE |
                              IN_DELETE_SELF | IN_MOVE_SELF | IN_MOVED_FROM | IN_MOVED_TO;

// True when every change to `path` passes through this machine's kernel, so
// the notice reports it; also for a path that does not exist (yet).
bool NoticeSeesAllChanges(const std::string& path) {
  struct statfs info {};
  if (statfs(path.c_str(), &info) != 0) return errno == ENOENT;
  switch (static_cast<unsigned long>(info.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 alike
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

// The library's one inotify instance, closed when the library is unloaded.
class ChangeNotice {
 public:
  ChangeNotice() : descriptor_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  ~ChangeNotice() {
    if (descriptor_ >= 0) close(descriptor_);
  }
  ChangeNotice(const ChangeNotice&) = delete;
  ChangeNotice& operator=(const ChangeNotice&) = delete;

  bool Watch(const std::string& path) {
    const std::string folder = ParentFolder(path);
    if (descriptor_ < 0 || !NoticeSeesAllChanges(folder) || !NoticeSeesAllChanges(path)) {
      return false;
    }
    const std::lock_guard lock(mutex_);
    if (inotify_add_watch(descriptor_, folder.c_str(), kChanges) < 0) return false;
    // A path that does not exist yet appears as an entry of its folder.
    return inotify_add_watch(descriptor_, path.c_str(), kChanges) >= 0 || errno == ENOENT;
  }

  uint64_t ChangeCount() {
    const std::lock_guard lock(mutex_);
    alignas(inotify_event) char events[4096];
    for (;;) {
      const ssize_t got = read(descriptor_, events, sizeof events);
      if (got > 0) {
        ++change_count_;
      } else if (got < 0 && errno == EINTR) {
        continue;
      } else {
        return change_count_;  // nothing more to read (EAGAIN)
      }
    }
  }

 private:
  const int descriptor_;
  std::mutex mutex_;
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
