// POSIX standard output mute (see platform/standard_output.h): descriptor 1
// is pointed at /dev/null and back with dup2, so writes that bypass stdio
// are caught too.
#include "platform/standard_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace platform {

StandardOutputMute::StandardOutputMute() {
  std::fflush(stdout);  // what was written before belongs on the real output
  const int discard = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (discard < 0) return;
  saved_descriptor_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  if (saved_descriptor_ >= 0 && dup2(discard, STDOUT_FILENO) < 0) {
    close(saved_descriptor_);
    saved_descriptor_ = -1;
  }
  close(discard);
}

StandardOutputMute::~StandardOutputMute() {
  if (saved_descriptor_ < 0) return;
  std::fflush(stdout);
  dup2(saved_descriptor_, STDOUT_FILENO);
  close(saved_descriptor_);
}

}  // namespace platform
