// What the platform's socket files of both systems tell about a socket
// address, the same on every system (platform/socket_address.cc). For the
// platform files only: callers above see the answers (ListeningSocket's
// `loopback`), not the addresses.
//
// Threads: any; nothing is kept.
#pragma once

struct sockaddr;

namespace platform {

// True for an IPv4 address in 127.0.0.0/8, for ::1, and for an IPv4 loopback
// address mapped into IPv6 (::ffff:127.x.y.z); false for every other address
// and every other family.
bool IsLoopbackAddress(const sockaddr* address);

}  // namespace platform
