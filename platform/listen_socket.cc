// OpenListeningSocket (see platform/listen_socket.h): resolving the address
// and trying its candidates in turn, the same on both systems; the socket
// calls are each system's (platform/listen_socket_system.h).
#include "platform/listen_socket.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

#include "platform/listen_socket_system.h"
#include "platform/socket_address.h"

// Sockets are readied before the resolver runs, because on Windows getaddrinfo needs Winsock
// started. `*socket` is written only on success, while `*error` can keep an earlier candidate's
// failure even when a later one opens, so callers must go by the return value.
bool OpenListeningSocket(const std::string& address, int port, int backlog, ListeningSocket* socket,
                         std::string* error) {
  if (!platform::ReadyListeningSockets(error)) return false;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The port goes in as decimal digits, so no service name is looked up.
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int status = getaddrinfo(address.c_str(), service.c_str(), &hints, &found);
  if (status != 0) {
    *error = "getaddrinfo(" + address + "): " + platform::ResolverErrorText(status);
    return false;
  }
  bool opened = false;
  for (const addrinfo* candidate = found; candidate != nullptr && !opened;
       candidate = candidate->ai_next) {
    const int handle = platform::BindAndListen(*candidate, backlog, error);
    if (handle >= 0) {
      socket->handle = handle;
      // Judged from the address actually bound, not the text given, and read while the list that
      // owns it still exists.
      socket->loopback = platform::IsLoopbackAddress(candidate->ai_addr);
      opened = true;
    }
  }
  freeaddrinfo(found);
  return opened;
}
