// Noticing cheaply that files or folders changed since something was read
// from them: one stat per entry instead of reading them again. An entry's
// stamp is its device, inode, type, size and modification time (to the
// nanosecond), or the fact that it is missing. Writing a file, adding,
// removing or renaming an entry of a folder, or putting another file in
// place all change the stamp.
//
// One change could go unseen: a second change within the same tick of the
// file system's clock, of the same size, after a stamp was taken that
// already shows the first change of that tick. So a stamp of an entry
// modified less than kSettleTime before it was taken is not trusted: what
// was read with it is read again at the next use, until the entry has been
// still for that long.
// Threads: plain values; a Watch belongs to one thread at a time.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <string>
#include <vector>

namespace soft_seal {

// Longer than the coarsest clock of the usual file systems (two seconds).
inline constexpr std::time_t kSettleTime = 3;

struct FileStamp {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  mode_t type = 0;  // the S_IFMT bits
  off_t size = 0;
  timespec modified{};

  bool IsRegularFile() const;
  bool IsFolder() const;
  bool operator==(const FileStamp& other) const;
};

// The stamp of `path` now (following symbolic links); a missing stamp when
// it cannot be examined.
FileStamp StampOf(const std::string& path);

// The entries something was read from, with their stamps from before the
// reading.
class Watch {
 public:
  // Adds `path` with its stamp, taken before its content is read.
  void Add(const std::string& path, const FileStamp& stamp);
  // Adds `path` with its stamp now; the stamp is returned.
  FileStamp Add(const std::string& path);

  // True when every entry still has its stamp and every stamp was settled
  // when taken: what was read from them is still what they hold.
  bool Unchanged() const;

 private:
  struct Entry {
    std::string path;
    FileStamp stamp;
  };
  std::vector<Entry> entries_;
  bool settled_ = true;
};

}  // namespace soft_seal
