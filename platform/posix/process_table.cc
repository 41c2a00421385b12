// The process table from /proc (see platform/posix/process_table.h).
#include "platform/posix/process_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

// Parses a /proc/<pid>/stat line: "pid (name) state ppid pgrp ..." with the
// resident size in pages as the 24th field. The name may hold spaces and
// parentheses, so the fields are counted from the last ')'.
bool ParseStat(const char* line, ProcessEntry* entry) {
  const char* name_end = std::strrchr(line, ')');
  if (name_end == nullptr) return false;
  unsigned long long resident_pages = 0;
  // Fields 3 to 24: state, ppid, pgrp, then 18 not needed here, then rss.
  const int read = std::sscanf(name_end + 1,
                               " %c %d %d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d"
                               " %*d %*d %*u %*u %llu",
                               &entry->state, &entry->parent, &entry->group, &resident_pages);
  if (read != 4) return false;
  static const uint64_t page_bytes = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  entry->resident_bytes = resident_pages * page_bytes;
  return true;
}

bool ReadEntry(int proc, const char* id_text, ProcessEntry* entry) {
  char path[64];
  std::snprintf(path, sizeof path, "%s/stat", id_text);
  const int descriptor = openat(proc, path, O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return false;
  char line[1024];
  const ssize_t length = read(descriptor, line, sizeof line - 1);
  close(descriptor);
  if (length <= 0) return false;
  line[length] = '\0';
  entry->id = std::atoi(id_text);
  return ParseStat(line, entry);
}

}  // namespace

void ForEachProcess(const std::function<void(const ProcessEntry&)>& visit) {
  DIR* table = opendir("/proc");
  if (table == nullptr) return;
  while (const dirent* item = readdir(table)) {
    if (item->d_name[0] < '1' || item->d_name[0] > '9') continue;  // not a process
    ProcessEntry entry;
    if (ReadEntry(dirfd(table), item->d_name, &entry)) visit(entry);
  }
  closedir(table);
}

}  // namespace platform
