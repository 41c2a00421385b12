// POSIX listening sockets (see platform/listen_socket.h).
#include "platform/listen_socket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/socket_address.h"

namespace {

std::string SystemError(const char* call, int error_number) {
  return std::string(call) + ": " + std::strerror(error_number);
}

// One attempt on one resolved address; the socket handle, or -1 with *error.
int BindAndListen(const addrinfo& candidate, int backlog, std::string* error) {
  const int handle =
      socket(candidate.ai_family, candidate.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
             candidate.ai_protocol);
  if (handle < 0) {
    *error = SystemError("socket", errno);
    return -1;
  }
  const int on = 1;
  const char* failed_call = nullptr;
  if (setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    failed_call = "setsockopt";
  } else if (bind(handle, candidate.ai_addr, candidate.ai_addrlen) != 0) {
    failed_call = "bind";
  } else if (listen(handle, backlog) != 0) {
    failed_call = "listen";
  }
  if (failed_call == nullptr) return handle;
  *error = SystemError(failed_call, errno);
  close(handle);
  return -1;
}

}  // namespace

bool OpenListeningSocket(const std::string& address, int port, int backlog, ListeningSocket* socket,
                         std::string* error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int status = getaddrinfo(address.c_str(), service.c_str(), &hints, &found);
  if (status != 0) {
    *error = "getaddrinfo(" + address + "): " + gai_strerror(status);
    return false;
  }
  bool opened = false;
  for (const addrinfo* candidate = found; candidate != nullptr && !opened;
       candidate = candidate->ai_next) {
    const int handle = BindAndListen(*candidate, backlog, error);
    if (handle >= 0) {
      socket->handle = handle;
      socket->loopback = platform::IsLoopbackAddress(candidate->ai_addr);
      opened = true;
    }
  }
  freeaddrinfo(found);
  return opened;
}

void CloseListeningSocket(int handle) {
  if (handle >= 0) close(handle);
}

void CutConnection(int handle) { shutdown(handle, SHUT_RDWR); }
