// Windows listening sockets (see platform/listen_socket.h). A quick restart
// needs nothing on Windows: a port left in TIME_WAIT can be bound again.
// SO_REUSEADDR would do more there than on POSIX (let another process bind
// the same port while we listen), so the socket takes SO_EXCLUSIVEADDRUSE
// instead: no other socket may bind the port while it is open.
#include "platform/listen_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/dynamic_library.h"
#include "platform/socket_address.h"
#include "platform/windows/winsock.h"

namespace {

std::string SocketError(const char* call, int code) {
  return std::string(call) + ": " + platform::SystemErrorText(code);
}

// One attempt on one resolved address; the socket handle, or INVALID_SOCKET
// with *error.
SOCKET BindAndListen(const addrinfo& candidate, int backlog, std::string* error) {
  const SOCKET handle = platform::OpenTcpSocket(candidate.ai_family);
  if (handle == INVALID_SOCKET) {
    *error = SocketError("socket", WSAGetLastError());
    return INVALID_SOCKET;
  }
  const BOOL on = TRUE;
  const char* failed_call = nullptr;
  if (setsockopt(handle, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                 sizeof on) != 0) {
    failed_call = "setsockopt";
  } else if (bind(handle, candidate.ai_addr, static_cast<int>(candidate.ai_addrlen)) != 0) {
    failed_call = "bind";
  } else if (listen(handle, backlog) != 0) {
    failed_call = "listen";
  } else if (!platform::SetNonBlocking(handle, true)) {
    failed_call = "ioctlsocket";
  }
  if (failed_call == nullptr) return handle;
  *error = SocketError(failed_call, WSAGetLastError());
  closesocket(handle);
  return INVALID_SOCKET;
}

}  // namespace

bool OpenListeningSocket(const std::string& address, int port, int backlog, ListeningSocket* socket,
                         std::string* error) {
  if (!platform::StartWinsock()) {
    *error = "WSAStartup failed";
    return false;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int status = getaddrinfo(address.c_str(), service.c_str(), &hints, &found);
  if (status != 0) {
    *error = "getaddrinfo(" + address + "): " + platform::SystemErrorText(status);
    return false;
  }
  bool opened = false;
  for (const addrinfo* candidate = found; candidate != nullptr && !opened;
       candidate = candidate->ai_next) {
    const SOCKET handle = BindAndListen(*candidate, backlog, error);
    if (handle != INVALID_SOCKET) {
      socket->handle = static_cast<int>(handle);
      socket->loopback = platform::IsLoopbackAddress(candidate->ai_addr);
      opened = true;
    }
  }
  freeaddrinfo(found);
  return opened;
}

void CloseListeningSocket(int handle) {
  if (handle >= 0) closesocket(static_cast<SOCKET>(handle));
}

void CutConnection(int handle) { shutdown(static_cast<SOCKET>(handle), SD_BOTH); }
