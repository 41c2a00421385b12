// POSIX socket pairs (see platform/socket_pair.h).
#include "platform/socket_pair.h"

#include <string.h>
#include <sys/socket.h>

#include <cerrno>

namespace platform {

// Both ends get the close-on-exec flag as they are made, so a program another thread starts
// meanwhile cannot inherit them. On failure neither output is written.
bool CreateSocketPair(int* first, int* second, SystemError* error) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    *error = SystemError{errno, strerror(errno)};
    return false;
  }
  *first = pair[0];
  *second = pair[1];
  return true;
}

}  // namespace platform
