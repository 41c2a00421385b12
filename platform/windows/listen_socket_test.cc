/*
 * Opens real sockets through OpenListeningSocket and checks when a port can be bound a second
 * time. Both tests first listen on port 0, so that the system picks a free port, and read the
 * number back with PortOf to try that same port again. One tries while the first socket is still
 * open and expects a refusal; the other tries after serving and closing a connection and expects
 * success.
 */
#include "platform/listen_socket.h"

#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>

#include "platform/windows/winsock.h"

namespace {

// The port a listening socket got.
int PortOf(int handle) {
  sockaddr_storage address{};
  int length = sizeof address;
  getsockname(static_cast<SOCKET>(handle), reinterpret_cast<sockaddr*>(&address), &length);
  // Reading the port as IPv4 is enough here, since the tests listen on IPv4 addresses only.
  return ntohs(reinterpret_cast<sockaddr_in&>(address).sin_port);
}

TEST(ListenSocketTest, APortIsBoundOnceAndTellsWhetherItIsLoopback) {
  struct Case {
    const char* address;
    bool loopback;
  };
  for (const Case& test : {Case{"127.0.0.1", true}, Case{"0.0.0.0", false}}) {
    SCOPED_TRACE(test.address);
    ListeningSocket first;
    std::string error;
    ASSERT_TRUE(OpenListeningSocket(test.address, 0, 4, &first, &error)) << error;
    EXPECT_EQ(first.loopback, test.loopback);
    const int port = PortOf(first.handle);
    // `first` has to stay open until this second try is over: its exclusive hold on the port is
    // what makes the bind fail.
    ListeningSocket second;
    EXPECT_FALSE(OpenListeningSocket(test.address, port, 4, &second, &error));
    EXPECT_NE(error.find("bind"), std::string::npos) << error;
    CloseListeningSocket(first.handle);
  }
}

// A server that served a connection and closed it first (its end then
// waits in TIME_WAIT) can listen on the port again at once.
TEST(ListenSocketTest, AQuickRestartOnTheSamePortWorks) {
  ListeningSocket first;
  std::string error;
  ASSERT_TRUE(OpenListeningSocket("127.0.0.1", 0, 4, &first, &error)) << error;
  const int port = PortOf(first.handle);
  const SOCKET client = platform::OpenTcpSocket(AF_INET);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<u_short>(port));
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(static_cast<SOCKET>(first.handle), &readable);
  timeval wait{20, 0};
  // Windows ignores the first argument of select. The 20 seconds only bound a failing run, as
  // select returns once the connection is waiting.
  ASSERT_EQ(select(0, &readable, nullptr, nullptr, &wait), 1);  // non-blocking: wait first
  const SOCKET served = accept(static_cast<SOCKET>(first.handle), nullptr, nullptr);
  ASSERT_NE(served, INVALID_SOCKET);
  CutConnection(static_cast<int>(served));
  closesocket(served);
  CloseListeningSocket(first.handle);
  char byte = 0;
  EXPECT_EQ(recv(client, &byte, 1, 0), 0);  // the cut reached the client
  // The client closes last, which leaves TIME_WAIT on the server's end, the one that holds `port`.
  closesocket(client);

  ListeningSocket again;
  EXPECT_TRUE(OpenListeningSocket("127.0.0.1", port, 4, &again, &error)) << error;
  CloseListeningSocket(again.handle);
}

}  // namespace
