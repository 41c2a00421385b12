// Winsock helpers (see platform/windows/winsock.h).
#include "platform/windows/winsock.h"

#include <ws2tcpip.h>

#include <initializer_list>

namespace platform {
namespace {

bool SameAddress(const sockaddr_in& first, const sockaddr_in& second) {
  return first.sin_port == second.sin_port && first.sin_addr.s_addr == second.sin_addr.s_addr;
}

// Accepts from `listener` the connection whose far end is `client`; others
// (a stranger quicker than us) are closed. A few tries only: our own
// connection is already waiting.
SOCKET AcceptOwnConnection(SOCKET listener, SOCKET client) {
  // The client's own local address and port are what accept reports as the peer of its connection,
  // so the two can be compared.
  sockaddr_in expected{};
  int length = sizeof expected;
  if (getsockname(client, reinterpret_cast<sockaddr*>(&expected), &length) != 0) {
    return INVALID_SOCKET;
  }
  for (int attempt = 0; attempt < 16; ++attempt) {
    sockaddr_in peer{};
    int peer_length = sizeof peer;
    const SOCKET accepted = accept(listener, reinterpret_cast<sockaddr*>(&peer), &peer_length);
    if (accepted == INVALID_SOCKET) return INVALID_SOCKET;
    if (SameAddress(peer, expected)) return accepted;
    // Not our client: drop it and take the next waiting connection.
    closesocket(accepted);
  }
  return INVALID_SOCKET;
}

}  // namespace

bool StartWinsock() {
  // A static local is initialized once even when threads race here. A failure is remembered too,
  // so later calls do not try again.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

SOCKET OpenTcpSocket(int family) {
  if (!StartWinsock()) return INVALID_SOCKET;
  // The no-inherit flag is set at creation, leaving no moment in which a process started by
  // another thread could inherit the socket.
  return WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                    WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

bool SetNonBlocking(SOCKET socket, bool non_blocking) {
  u_long mode = non_blocking ? 1 : 0;
  return ioctlsocket(socket, FIONBIO, &mode) == 0;
}

// The port starts as 0, which lets bind choose a free one; getsockname then writes the chosen port
// back into `*address` for the caller to connect to.
SOCKET ListenOnLoopback(int backlog, sockaddr_in* address) {
  const SOCKET listener = OpenTcpSocket(AF_INET);
  if (listener == INVALID_SOCKET) return INVALID_SOCKET;
  *address = sockaddr_in{};
  address->sin_family = AF_INET;
  address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof *address;
  const BOOL on = TRUE;
  // The exclusive option must be set before bind to have effect.
  if (setsockopt(listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                 sizeof on) != 0 ||
      bind(listener, reinterpret_cast<sockaddr*>(address), sizeof *address) != 0 ||
      listen(listener, backlog) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(address), &length) != 0) {
    closesocket(listener);
    return INVALID_SOCKET;
  }
  return listener;
}

bool OpenLoopbackPair(SOCKET* first, SOCKET* second) {
  sockaddr_in address;
  const SOCKET listener = ListenOnLoopback(4, &address);
  if (listener == INVALID_SOCKET) return false;
  SOCKET client = OpenTcpSocket(AF_INET);
  SOCKET accepted = INVALID_SOCKET;
  // One thread can do both ends: the system completes the connection into the listener's backlog,
  // so this blocking connect returns before accept is called.
  if (client != INVALID_SOCKET &&
      connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    accepted = AcceptOwnConnection(listener, client);
  }
  closesocket(listener);
  // Non-blocking only from here on, since connect and accept above rely on blocking sockets.
  // Without a client, `accepted` is invalid too, so the first test covers both.
  if (accepted == INVALID_SOCKET || !SetNonBlocking(client, true) ||
      !SetNonBlocking(accepted, true)) {
    if (client != INVALID_SOCKET) closesocket(client);
    if (accepted != INVALID_SOCKET) closesocket(accepted);
    return false;
  }
  // A wake-up byte goes out at once, not after Nagle's delay.
  const BOOL on = TRUE;
  // The result is not checked: without the option the pair still works, only with possible delay.
  for (const SOCKET end : {client, accepted}) {
    setsockopt(end, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  }
  *first = accepted;
  *second = client;
  return true;
}

}  // namespace platform
