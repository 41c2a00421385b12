#include "platform/peer_user.h"

#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>

#include <string>

#include "platform/file_system.h"
#include "platform/listen_socket.h"
#include "platform/windows/runs_on_wine.h"
#include "platform/windows/user_number.h"
#include "platform/windows/winsock.h"

namespace {

TEST(PeerUserTest, TellsTheUserOfALocalPeerOverIpv4AndIpv6) {
  // The number the platform gives this process's own user.
  std::optional<uint32_t> own = static_cast<uint32_t>(platform::CurrentUserId());
  ASSERT_EQ(own, platform::UserNumberOfProcess(GetCurrentProcess()));
  // Wine's table of connections names no owning process (0 in every row), so
  // there the user must stay unknown rather than be guessed.
  if (RunsOnWine()) own.reset();
  for (const char* text : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(text);
    ListeningSocket listener;
    std::string error;
    if (!OpenListeningSocket(text, 0, 4, &listener, &error)) {
      ASSERT_STREQ(text, "::1") << error;
      continue;  // a machine without IPv6 loopback
    }
    sockaddr_storage address{};
    int length = sizeof address;
    getsockname(static_cast<SOCKET>(listener.handle), reinterpret_cast<sockaddr*>(&address),
                &length);
    const SOCKET client = platform::OpenTcpSocket(address.ss_family);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), length), 0);
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(static_cast<SOCKET>(listener.handle), &readable);
    timeval wait{20, 0};
    ASSERT_EQ(select(0, &readable, nullptr, nullptr, &wait), 1);
    const SOCKET served = accept(static_cast<SOCKET>(listener.handle), nullptr, nullptr);
    ASSERT_NE(served, INVALID_SOCKET);
    EXPECT_EQ(platform::PeerUser(static_cast<int>(served)), own);
    // Either end asks about the other.
    EXPECT_EQ(platform::PeerUser(static_cast<int>(client)), own);
    EXPECT_EQ(platform::PeerAddress(static_cast<int>(served)), text);
    closesocket(served);
    closesocket(client);
    CloseListeningSocket(listener.handle);
  }
}

TEST(PeerUserTest, TellsNothingOfASocketThatIsNotConnected) {
  const SOCKET lone = platform::OpenTcpSocket(AF_INET);
  EXPECT_FALSE(platform::PeerUser(static_cast<int>(lone)).has_value());
  EXPECT_EQ(platform::PeerAddress(static_cast<int>(lone)), "");
  closesocket(lone);
}

}  // namespace
