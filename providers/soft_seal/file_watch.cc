#include "providers/soft_seal/file_watch.h"

#include <sys/stat.h>

#include <algorithm>

namespace soft_seal {
namespace {

// True when `stamp` shows a modification at least kSettleTime before `now`:
// a later change then gets another modification time.
bool Settled(const FileStamp& stamp, const timespec& now) {
  return !stamp.exists || stamp.modified.tv_sec + kSettleTime < now.tv_sec;
}

}  // namespace

bool FileStamp::IsRegularFile() const { return exists && S_ISREG(type); }

bool FileStamp::IsFolder() const { return exists && S_ISDIR(type); }

bool FileStamp::operator==(const FileStamp& other) const {
  if (exists != other.exists) return false;
  return !exists || (device == other.device && inode == other.inode && type == other.type &&
                     size == other.size && modified.tv_sec == other.modified.tv_sec &&
                     modified.tv_nsec == other.modified.tv_nsec);
}

FileStamp StampOf(const std::string& path) {
  struct stat info {};
  FileStamp stamp;
  if (stat(path.c_str(), &info) != 0) return stamp;
  stamp.exists = true;
  stamp.device = info.st_dev;
  stamp.inode = info.st_ino;
  stamp.type = info.st_mode & S_IFMT;
  stamp.size = info.st_size;
  stamp.modified = info.st_mtim;
  return stamp;
}

void Watch::Add(const std::string& path, const FileStamp& stamp) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  settled_ = settled_ && Settled(stamp, now);
  entries_.push_back(Entry{path, stamp});
}

FileStamp Watch::Add(const std::string& path) {
  const FileStamp stamp = StampOf(path);
  Add(path, stamp);
  return stamp;
}

bool Watch::Unchanged() const {
  return settled_ && std::all_of(entries_.begin(), entries_.end(), [](const Entry& entry) {
           return StampOf(entry.path) == entry.stamp;
         });
}

}  // namespace soft_seal
