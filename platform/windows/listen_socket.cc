// Windows listening sockets (see platform/listen_socket.h; the address is
// resolved in platform/listen_socket.cc). A quick restart needs nothing on
// Windows: a port left in TIME_WAIT can be bound again. SO_REUSEADDR would
// do more there than on POSIX (let another process bind the same port while
// we listen), so the socket takes SO_EXCLUSIVEADDRUSE instead: no other
// socket may bind the port while it is open.
#include "platform/listen_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/dynamic_library.h"
#include "platform/listen_socket_system.h"
#include "platform/windows/winsock.h"

namespace {

std::string SocketError(const char* call, int code) {
  return std::string(call) + ": " + platform::SystemErrorText(code);
}

}  // namespace

namespace platform {

bool ReadyListeningSockets(std::string* error) {
  if (StartWinsock()) return true;
  *error = "WSAStartup failed";
  return false;
}

std::string ResolverErrorText(int status) { return SystemErrorText(status); }

int BindAndListen(const addrinfo& candidate, int backlog, std::string* error) {
  const SOCKET handle = OpenTcpSocket(candidate.ai_family);
  if (handle == INVALID_SOCKET) {
    *error = SocketError("socket", WSAGetLastError());
    return -1;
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
  } else if (!SetNonBlocking(handle, true)) {
    failed_call = "ioctlsocket";
  }
  if (failed_call == nullptr) return static_cast<int>(handle);
  *error = SocketError(failed_call, WSAGetLastError());
  closesocket(handle);
  return -1;
}

}  // namespace platform

void CloseListeningSocket(int handle) {
  if (handle >= 0) closesocket(static_cast<SOCKET>(handle));
}

void CutConnection(int handle) { shutdown(static_cast<SOCKET>(handle), SD_BOTH); }
