// POSIX listening sockets (see platform/listen_socket.h; the address is
// resolved in platform/listen_socket.cc).
#include "platform/listen_socket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/listen_socket_system.h"

namespace {

std::string SystemError(const char* call, int error_number) {
  return std::string(call) + ": " + std::strerror(error_number);
}

}  // namespace

namespace platform {

// Sockets need no start-up call on POSIX, so this cannot fail and leaves the error text untouched.
bool ReadyListeningSockets(std::string* /*error*/) { return true; }

std::string ResolverErrorText(int status) { return gai_strerror(status); }

// Returns a listening socket that the caller must close, or -1 with the failed call named in
// *error, such as "bind: Address already in use".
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
  // SO_REUSEADDR only helps when set before bind: it lets a restarted server take a port whose old
  // connections are still in TIME_WAIT.
  if (setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    failed_call = "setsockopt";
  } else if (bind(handle, candidate.ai_addr, candidate.ai_addrlen) != 0) {
    failed_call = "bind";
  } else if (listen(handle, backlog) != 0) {
    failed_call = "listen";
  }
  if (failed_call == nullptr) return handle;
  *error = SystemError(failed_call, errno);
  // Closed after the text is built, because close may overwrite errno.
  close(handle);
  return -1;
}

}  // namespace platform

void CloseListeningSocket(int handle) {
  if (handle >= 0) close(handle);
}

// Ends both directions but keeps the descriptor, which still has to be closed.
void CutConnection(int handle) { shutdown(handle, SHUT_RDWR); }
