// The system's table of processes as /proc shows it, for the POSIX platform
// files that look at processes they did not start themselves: the members
// of a child's process group, the ended children of this process.
//
// Threads: any; nothing is kept between calls.
#pragma once

#include <cstdint>
#include <functional>

namespace platform {

// What /proc/<pid>/stat tells of one process.
struct ProcessEntry {
  int id = 0;
  char state = '?';  // 'R', 'S', 'D', 'Z' (ended, not collected yet), ...
  int parent = 0;
  int group = 0;  // the process group's id
  uint64_t resident_bytes = 0;
};

// Hands each process /proc lists now to `visit`. A process that ends while
// the table is read may be left out; nothing is visited when /proc cannot be
// read.
void ForEachProcess(const std::function<void(const ProcessEntry&)>& visit);

}  // namespace platform
