/*
 * Checks the user and address reported for a socket's peer, using real loopback connections. A
 * listener takes a free port, a client connects to it, and the accepted socket is asked who is at
 * the other end. One test does this within a single process over IPv4 and IPv6, another forks a
 * child that connects as a different user and needs root, and the last passes sockets that have no
 * TCP peer.
 */
#include "platform/peer_user.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace {

constexpr uint32_t kNobody = 65534;

// A listening socket on a free port of `address` (IPv4 or IPv6 text).
struct Listener {
  int family = AF_INET;
  int handle = -1;
  sockaddr_storage address{};
  socklen_t length = 0;

  // The port stays 0, so bind picks a free one, and getsockname then writes it into address, where
  // Connect finds it. If socket failed, bind fails on -1 and handle ends as -1 as well.
  explicit Listener(const char* text) {
    family = std::strchr(text, ':') != nullptr ? AF_INET6 : AF_INET;
    handle = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (family == AF_INET) {
      auto& in = reinterpret_cast<sockaddr_in&>(address);
      in.sin_family = AF_INET;
      inet_pton(AF_INET, text, &in.sin_addr);
      length = sizeof(in);
    } else {
      auto& in6 = reinterpret_cast<sockaddr_in6&>(address);
      in6.sin6_family = AF_INET6;
      inet_pton(AF_INET6, text, &in6.sin6_addr);
      length = sizeof(in6);
    }
    if (bind(handle, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(handle, 4) != 0 ||
        getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      close(handle);
      handle = -1;
    }
  }
  ~Listener() {
    if (handle >= 0) close(handle);
  }

  // A client socket connected to it (-1 on failure).
  int Connect() const {
    const int client = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(client, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
      close(client);
      return -1;
    }
    return client;
  }
};

TEST(PeerUserTest, TellsTheUserOfALocalPeerOverIpv4AndIpv6) {
  for (const char* address : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(address);
    Listener listener(address);
    if (listener.handle < 0) {
      // Passes only for "::1": a missing IPv6 loopback is skipped, a missing IPv4 one fails the
      // test.
      ASSERT_STREQ(address, "::1") << "no IPv4 loopback";
      continue;  // a machine without IPv6 loopback
    }
    // Connecting before accept does not block, as the kernel completes the connection in the
    // listen queue.
    const int client = listener.Connect();
    ASSERT_GE(client, 0);
    const int served = accept(listener.handle, nullptr, nullptr);
    ASSERT_GE(served, 0);
    EXPECT_EQ(platform::PeerUser(served), getuid());
    // Either end asks about the other.
    EXPECT_EQ(platform::PeerUser(client), getuid());
    EXPECT_EQ(platform::PeerAddress(served), address);
    close(served);
    close(client);
  }
}

TEST(PeerUserTest, TellsAnotherUserApart) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  Listener listener("127.0.0.1");
  ASSERT_GE(listener.handle, 0);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The group is changed first, since setresgid would be refused once root is given up. _exit
  // keeps the child out of the test runner's own exit handling.
  if (child == 0) {
    // Connects as nobody and stays until the parent has asked.
    if (setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, kNobody, kNobody) != 0) {
      _exit(2);
    }
    const int client = listener.Connect();
    char byte = 0;
    // The read holds the client socket open, so the kernel can still find its owner when the
    // parent asks.
    _exit(client >= 0 && read(ready[0], &byte, 1) == 1 ? 0 : 3);
  }
  const int served = accept(listener.handle, nullptr, nullptr);
  ASSERT_GE(served, 0);
  EXPECT_EQ(platform::PeerUser(served), kNobody);
  ASSERT_EQ(write(ready[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(status, 0);
  close(served);
  close(ready[0]);
  close(ready[1]);
}

// Each case stops at a different step: the Unix pair has names but no IP family, -1 fails in
// getsockname, and the unconnected socket fails in getpeername.
TEST(PeerUserTest, NothingForWhatIsNoConnectedTcpSocket) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  EXPECT_FALSE(platform::PeerUser(pair[0]).has_value());
  EXPECT_EQ(platform::PeerAddress(pair[0]), "");
  close(pair[0]);
  close(pair[1]);
  EXPECT_FALSE(platform::PeerUser(-1).has_value());
  const int unconnected = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_FALSE(platform::PeerUser(unconnected).has_value());
  EXPECT_EQ(platform::PeerAddress(unconnected), "");
  close(unconnected);
}

}  // namespace
