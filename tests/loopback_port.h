// Loopback ports for tests that start a server: one that is free now, and one
// that stays taken for the life of the object; and the system's socket
// library held for the life of a test's own socket. Test-only.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <string>

#include "platform/dynamic_library.h"

// Winsock started for as long as the object lives (the system counts the
// starts, so the server's own is kept); nothing to do on POSIX.
class SocketLibraryInUse {
 public:
#ifdef _WIN32
  SocketLibraryInUse() {
    WSADATA data;
    started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~SocketLibraryInUse() {
    if (started_) WSACleanup();
  }

 private:
  bool started_ = false;
#endif
};

// A test's own socket handle: the system's type, its "none" value and its
// close call.
#ifdef _WIN32
using TestSocket = SOCKET;
inline constexpr TestSocket kNoTestSocket = INVALID_SOCKET;
inline void CloseTestSocket(TestSocket socket) { closesocket(socket); }
#else
using TestSocket = int;
inline constexpr TestSocket kNoTestSocket = -1;
inline void CloseTestSocket(TestSocket socket) { close(socket); }
#endif

// Listens on 127.0.0.1 at a port the system picks, until destroyed.
class TakenLoopbackPort {
 public:
  TakenLoopbackPort() {
    socket_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (socket_ != kNoTestSocket &&
        bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        listen(socket_, 1) == 0 &&
        getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~TakenLoopbackPort() {
    if (socket_ != kNoTestSocket) CloseTestSocket(socket_);
  }
  TakenLoopbackPort(const TakenLoopbackPort&) = delete;
  TakenLoopbackPort& operator=(const TakenLoopbackPort&) = delete;

  // 0 when no port could be taken.
  int port() const { return port_; }
  std::string text() const { return std::to_string(port_); }

 private:
  SocketLibraryInUse socket_library_;
  TestSocket socket_ = kNoTestSocket;
  int port_ = 0;
};

// What the system says of a port that another socket holds.
inline std::string AddressInUseText() {
#ifdef _WIN32
  return platform::SystemErrorText(WSAEADDRINUSE);
#else
  return "Address already in use";
#endif
}

// A port that was free a moment ago (another process may still take it).
inline int FreeLoopbackPort() { return TakenLoopbackPort().port(); }
