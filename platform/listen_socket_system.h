// The system's part of OpenListeningSocket (platform/listen_socket.h): each
// system's listen_socket.cc gives these, and platform/listen_socket.cc
// resolves the address and tries its candidates with them the same way on
// both. For the platform's listening socket files only.
#pragma once

#include <string>

struct addrinfo;

namespace platform {

// Readies the process's sockets (Winsock on Windows); false with *error
// when the system refused.
bool ReadyListeningSockets(std::string* error);

// The text of an error code of getaddrinfo.
std::string ResolverErrorText(int status);

// A socket bound to `candidate`, listening with room for `backlog` waiting
// connections, with the options platform/listen_socket.h promises; its
// handle, or -1 with *error naming the call that failed.
int BindAndListen(const addrinfo& candidate, int backlog, std::string* error);

}  // namespace platform
