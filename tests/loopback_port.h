// Loopback ports for tests that start a server: one that is free now, and one
// that stays taken for the life of the object. Test-only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

// Listens on 127.0.0.1 at a port the system picks, until destroyed.
class TakenLoopbackPort {
 public:
  TakenLoopbackPort() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        listen(fd_, 1) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~TakenLoopbackPort() {
    if (fd_ >= 0) close(fd_);
  }
  TakenLoopbackPort(const TakenLoopbackPort&) = delete;
  TakenLoopbackPort& operator=(const TakenLoopbackPort&) = delete;

  // 0 when no port could be taken.
  int port() const { return port_; }
  std::string text() const { return std::to_string(port_); }

 private:
  int fd_;
  int port_ = 0;
};

// A port that was free a moment ago (another process may still take it).
inline int FreeLoopbackPort() { return TakenLoopbackPort().port(); }
