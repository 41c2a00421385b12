// Windows socket pairs (see platform/socket_pair.h): a loopback connection.
#include "platform/socket_pair.h"

#include <winsock2.h>

#include "platform/windows/winsock.h"

namespace platform {

bool CreateSocketPair(int* first, int* second, SystemError* error) {
  SOCKET ends[2];
  if (!OpenLoopbackPair(&ends[0], &ends[1])) {
    const int code = WSAGetLastError();
    *error = SystemError{code, SystemErrorText(code)};
    return false;
  }
  *first = static_cast<int>(ends[0]);
  *second = static_cast<int>(ends[1]);
  return true;
}

}  // namespace platform
