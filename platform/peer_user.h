// Which user of this machine is at the other end of a TCP connection. A
// server on loopback can tell the local users apart by it, where addresses
// and ports tell nothing.
//
// Each platform has one implementation file (platform/posix/peer_user.cc,
// platform/windows/peer_user.cc). On Windows the number is that of
// platform/windows/user_number.h; Wine does not tell a connection's owner.
// Safe to call from any thread; one call costs a few system calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// The numeric id of the user that owns the other end of the connected TCP
// socket `socket`, when that end is a socket of this machine and the system
// tells; nothing otherwise (a peer on another machine, a connection already
// closed, a system that does not say).
std::optional<uint32_t> PeerUser(int socket);

// The address of the other end of the connected socket `socket`, without its
// port, as text ("127.0.0.1", "::1"); empty when the system does not tell.
std::string PeerAddress(int socket);

}  // namespace platform
