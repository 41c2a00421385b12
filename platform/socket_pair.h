// Two connected stream sockets within this process, for code and tests that
// move bytes through the platform's socket transfers without a peer process
// (a provider host's channel comes from platform/child_process.h instead).
//
// Each platform has one implementation file (platform/posix/socket_pair.cc,
// platform/windows/socket_pair.cc).
#pragma once

#include "platform/dynamic_library.h"

namespace platform {

// A connected pair: a Unix socket pair on POSIX, a loopback TCP connection
// on Windows (non-blocking there, as platform/socket_transfer.h needs).
// Neither end is inherited by programs the process starts; the caller
// closes both with CloseDescriptor (platform/child_process.h).
bool CreateSocketPair(int* first, int* second, SystemError* error);

}  // namespace platform
