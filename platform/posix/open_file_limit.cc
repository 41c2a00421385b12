// POSIX open-file limit (see platform/open_file_limit.h).
#include "platform/open_file_limit.h"

#include <sys/resource.h>

// Raises the soft limit to the hard limit, which needs no privilege. If that fails, the old limit
// is returned; 0 means it could not be read.
std::size_t RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? static_cast<std::size_t>(-1)
                                         : static_cast<std::size_t>(limit.rlim_cur);
}
