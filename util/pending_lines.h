// Lines collected in memory and written to a file descriptor with one
// write(2), for the log file and for standard output: one system call per
// batch instead of one per line. The buffer has a fixed place and size, and
// the count of collected bytes grows only after the bytes are in place, so a
// crash handler can write them out without taking the owner's lock.
// Threads: the owner serialises Append and WriteTo (its own lock);
// WriteAtCrash may run at any moment.
#pragma once

#include <atomic>
#include <cstddef>
#include <string_view>

class PendingLines {
 public:
  static constexpr std::size_t kCapacity = 64 * 1024;

  // Collects `bytes`. When they do not fit, what was collected is written
  // to `descriptor` first; bytes larger than the whole buffer are written
  // straight after it.
  void Append(int descriptor, std::string_view bytes);
  // Writes what was collected to `descriptor`, and forgets it.
  void WriteTo(int descriptor);
  // For a crash handler: writes what was collected, taking no lock and
  // allocating nothing. Bytes that the owner is writing at the same moment
  // may be written twice; none is lost.
  void WriteAtCrash(int descriptor) const;

 private:
  char buffer_[kCapacity]{};
  std::atomic<std::size_t> pending_{0};  // collected: buffer_[0, pending_)
};
