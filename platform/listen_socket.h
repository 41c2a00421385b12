// Listening TCP sockets for the RPC server. The operating system's socket
// calls stay in the platform implementation; callers get a plain handle that
// the HTTP layer accepts connections on. Safe to call from any thread.
//
// Each platform has one implementation file (platform/posix/listen_socket.cc,
// platform/windows/listen_socket.cc); resolving the address and trying its
// candidates is shared (platform/listen_socket.cc).
#pragma once

#include <string>

struct ListeningSocket {
  int handle = -1;        // the operating system's socket handle
  bool loopback = false;  // bound to a loopback address (127.0.0.0/8 or ::1)
};

// Binds a TCP socket to `address` (a numeric IPv4 or IPv6 address, or a host
// name; the first of its addresses that can be bound is used) and `port`, and
// starts listening with room for `backlog` waiting connections. The socket
// allows a quick restart on the same port (on Windows, where it is bound for
// its use alone, no other socket may bind the port while it is open), is not
// inherited by programs the process starts, and is non-blocking: an event
// loop accepts from it only when a connection is waiting, and a client that
// gives up in between never leaves it stuck in accept. On failure returns
// false and describes it in *error.
bool OpenListeningSocket(const std::string& address, int port, int backlog, ListeningSocket* socket,
                         std::string* error);

// Closes a handle from OpenListeningSocket; -1 is ignored.
void CloseListeningSocket(int handle);

// Ends the traffic of an accepted connection both ways, from any thread: the
// thread that serves it sees the connection end at its next wait and closes
// it. The handle itself stays open until that thread closes it, so the
// caller must know it is still open.
void CutConnection(int handle);
