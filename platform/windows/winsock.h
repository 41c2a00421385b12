// Winsock for the Windows platform files: started once per process, and the
// sockets they make themselves, which no program the process starts may
// inherit.
//
// Threads: any.
#pragma once

#include <winsock2.h>

namespace platform {

// Starts Winsock 2.2 on the first call; false when the system refused.
bool StartWinsock();

// A TCP socket of `family` (AF_INET, AF_INET6), not inherited, in the
// system's default blocking mode; INVALID_SOCKET with WSAGetLastError set.
SOCKET OpenTcpSocket(int family);

// Makes `socket` non-blocking (or blocking again); false on failure.
bool SetNonBlocking(SOCKET socket, bool non_blocking);

// A TCP socket listening on 127.0.0.1 and a port the system chose, which
// `*address` tells, with room for `backlog` waiting connections; no other
// socket may bind the port while it is open. Blocking, as OpenTcpSocket
// makes it; INVALID_SOCKET with WSAGetLastError set on failure.
SOCKET ListenOnLoopback(int backlog, sockaddr_in* address);

// Two connected TCP sockets on 127.0.0.1, both non-blocking: what a socket
// pair is on POSIX, for waking a wait with a byte. The listener that pairs
// them is closed at once, and a stranger that connects to it in between is
// refused (its address is not our client's). False on failure.
bool OpenLoopbackPair(SOCKET* first, SOCKET* second);

}  // namespace platform
