// Loopback ports for tests that start a server: one that is free now, and one
// that stays taken for the life of the object. Test-only.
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

// Listens on 127.0.0.1 at a port the system picks, until destroyed.
class TakenLoopbackPort {
 public:
  TakenLoopbackPort() {
#ifdef _WIN32
    // Counted by the system: the server's own start-up of Winsock is kept.
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return;
    started_ = true;
#endif
    socket_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (socket_ != kNoSocket &&
        bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        listen(socket_, 1) == 0 &&
        getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~TakenLoopbackPort() {
#ifdef _WIN32
    if (socket_ != kNoSocket) closesocket(socket_);
    if (started_) WSACleanup();
#else
    if (socket_ != kNoSocket) close(socket_);
#endif
  }
  TakenLoopbackPort(const TakenLoopbackPort&) = delete;
  TakenLoopbackPort& operator=(const TakenLoopbackPort&) = delete;

  // 0 when no port could be taken.
  int port() const { return port_; }
  std::string text() const { return std::to_string(port_); }

 private:
#ifdef _WIN32
  using Socket = SOCKET;
  static constexpr Socket kNoSocket = INVALID_SOCKET;
  bool started_ = false;
#else
  using Socket = int;
  static constexpr Socket kNoSocket = -1;
#endif
  Socket socket_ = kNoSocket;
  int port_ = 0;
};

// A port that was free a moment ago (another process may still take it).
inline int FreeLoopbackPort() { return TakenLoopbackPort().port(); }
