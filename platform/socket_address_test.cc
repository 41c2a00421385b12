/*
 * Checks platform::IsLoopbackAddress against tables of addresses spelled as raw bytes. V4 and V6
 * turn the bytes into the system's address structures, and the Loopback overloads hand these over
 * as the generic sockaddr pointer, so the family field alone decides how the function reads them
 * back. No socket is opened.
 */
#include "platform/socket_address.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace {

// Addresses built from their bytes in network order, so that the test reads
// the same on both systems and needs no resolver.
sockaddr_in V4(std::array<std::uint8_t, 4> bytes) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Copied without htonl, as the field holds network order: {127, 0, 0, 1} becomes 0x7F000001
  // after the function's ntohl, and its top byte is 127.
  std::memcpy(&address.sin_addr, bytes.data(), bytes.size());
  return address;
}

sockaddr_in6 V6(std::array<std::uint8_t, 16> bytes) {
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  std::memcpy(&address.sin6_addr, bytes.data(), bytes.size());
  return address;
}

bool Loopback(const sockaddr_in& address) {
  return platform::IsLoopbackAddress(reinterpret_cast<const sockaddr*>(&address));
}

bool Loopback(const sockaddr_in6& address) {
  return platform::IsLoopbackAddress(reinterpret_cast<const sockaddr*>(&address));
}

TEST(SocketAddressTest, TellsLoopbackIPv4Addresses) {
  struct Case {
    std::array<std::uint8_t, 4> bytes;
    bool loopback;
  };
  const Case cases[] = {
      {{127, 0, 0, 1}, true},   {{127, 255, 1, 2}, true}, {{126, 0, 0, 1}, false},
      {{128, 0, 0, 1}, false},  {{10, 0, 0, 127}, false}, {{0, 0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    // The casts make a failure print numbers; a uint8_t would be streamed as a character.
    EXPECT_EQ(Loopback(V4(c.bytes)), c.loopback)
        << int(c.bytes[0]) << "." << int(c.bytes[1]) << "." << int(c.bytes[2]) << "."
        << int(c.bytes[3]);
  }
}

TEST(SocketAddressTest, TellsLoopbackIPv6Addresses) {
  struct Case {
    const char* name;
    std::array<std::uint8_t, 16> bytes;
    bool loopback;
  };
  const Case cases[] = {
      {"::1", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, true},
      {"::ffff:127.0.0.1", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1}, true},
      {"::ffff:127.9.8.7", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 9, 8, 7}, true},
      {"::ffff:10.0.0.1", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 1}, false},
      // IPv4-compatible, not mapped: no loopback.
      {"::127.0.0.1", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 127, 0, 0, 1}, false},
      {"::", {}, false},
      {"::2", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}, false},
      {"fe80::1", {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(Loopback(V6(c.bytes)), c.loopback) << c.name;
}

TEST(SocketAddressTest, OtherFamiliesAreNoLoopback) {
  sockaddr_in address = V4({127, 0, 0, 1});
  address.sin_family = AF_UNSPEC;
  EXPECT_FALSE(Loopback(address));
}

}  // namespace
