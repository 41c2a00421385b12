// Windows: the system's table of TCP connections tells the owning process of
// each end (GetExtendedTcpTable); the peer's end is the row whose local end
// is our remote end and whose remote end is our local end, and the user is
// that process's token's. On loopback both ends are in this table. A process
// of another user may refuse us its token: nothing is told then.
//
// Under Wine the table is not asked: Wine finds each row's owner by looking
// through the descriptors of every process of the machine (seconds per
// connection on a busy one) and names no process outside Wine's own, so it
// would cost every client that wait and tell nothing.
#include "platform/peer_user.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <cstring>
#include <vector>

#include "platform/windows/user_number.h"

namespace platform {
namespace {

// The table of `family`'s connections with their owners, as the row type
// `Table` (MIB_TCPTABLE_OWNER_PID, MIB_TCP6TABLE_OWNER_PID), in `*buffer`.
template <typename Table>
const Table* ReadTable(ULONG family, std::vector<unsigned char>* buffer) {
  // Connections come and go between the size and the read: a few tries.
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD size = static_cast<DWORD>(buffer->size());
    const DWORD result = GetExtendedTcpTable(buffer->empty() ? nullptr : buffer->data(), &size,
                                             FALSE, family, TCP_TABLE_OWNER_PID_ALL, 0);
    if (result == NO_ERROR && !buffer->empty())
      return reinterpret_cast<const Table*>(buffer->data());
    if (result != ERROR_INSUFFICIENT_BUFFER && result != NO_ERROR) return nullptr;
    buffer->resize(size + 4096);  // room for the rows that come meanwhile
  }
  return nullptr;
}

// The process that owns the end `local` connected to `remote`; 0 when the
// table has no such row.
DWORD OwnerOf(const sockaddr_in& local, const sockaddr_in& remote) {
  std::vector<unsigned char> buffer;
  const auto* table = ReadTable<MIB_TCPTABLE_OWNER_PID>(AF_INET, &buffer);
  if (table == nullptr) return 0;
  for (DWORD index = 0; index < table->dwNumEntries; ++index) {
    const MIB_TCPROW_OWNER_PID& row = table->table[index];
    // The ports are in network order in the low 16 bits.
    if (row.dwLocalAddr == local.sin_addr.s_addr &&
        static_cast<u_short>(row.dwLocalPort) == local.sin_port &&
        row.dwRemoteAddr == remote.sin_addr.s_addr &&
        static_cast<u_short>(row.dwRemotePort) == remote.sin_port) {
      return row.dwOwningPid;
    }
  }
  return 0;
}

// The IPv4 address in an IPv4-mapped IPv6 one (::ffff:a.b.c.d).
sockaddr_in Unmapped(const sockaddr_in6& mapped) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = mapped.sin6_port;
  std::memcpy(&address.sin_addr, mapped.sin6_addr.s6_addr + 12, 4);
  return address;
}

DWORD OwnerOf(const sockaddr_in6& local, const sockaddr_in6& remote) {
  // An IPv4 client of a socket that takes both kinds: the client's own
  // socket is in the IPv4 table.
  if (IN6_IS_ADDR_V4MAPPED(&local.sin6_addr) && IN6_IS_ADDR_V4MAPPED(&remote.sin6_addr)) {
    return OwnerOf(Unmapped(local), Unmapped(remote));
  }
  std::vector<unsigned char> buffer;
  const auto* table = ReadTable<MIB_TCP6TABLE_OWNER_PID>(AF_INET6, &buffer);
  if (table == nullptr) return 0;
  for (DWORD index = 0; index < table->dwNumEntries; ++index) {
    const MIB_TCP6ROW_OWNER_PID& row = table->table[index];
    if (std::memcmp(row.ucLocalAddr, &local.sin6_addr, 16) == 0 &&
        static_cast<u_short>(row.dwLocalPort) == local.sin6_port &&
        std::memcmp(row.ucRemoteAddr, &remote.sin6_addr, 16) == 0 &&
        static_cast<u_short>(row.dwRemotePort) == remote.sin6_port) {
      return row.dwOwningPid;
    }
  }
  return 0;
}

bool RunsUnderWine() {
  static const bool under_wine =
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  return under_wine;
}

std::optional<uint32_t> UserOfProcess(DWORD id) {
  if (id == 0) return std::nullopt;
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
  if (process == nullptr) return std::nullopt;
  const std::optional<uint32_t> user = UserNumberOfProcess(process);
  CloseHandle(process);
  return user;
}

}  // namespace

std::optional<uint32_t> PeerUser(int socket) {
  if (RunsUnderWine()) return std::nullopt;
  const auto handle = static_cast<SOCKET>(socket);
  sockaddr_storage ours{};
  sockaddr_storage peer{};
  int ours_length = sizeof ours;
  int peer_length = sizeof peer;
  if (getsockname(handle, reinterpret_cast<sockaddr*>(&ours), &ours_length) != 0 ||
      getpeername(handle, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0 ||
      ours.ss_family != peer.ss_family) {
    return std::nullopt;
  }
  if (ours.ss_family == AF_INET) {
    return UserOfProcess(OwnerOf(reinterpret_cast<const sockaddr_in&>(peer),
                                 reinterpret_cast<const sockaddr_in&>(ours)));
  }
  if (ours.ss_family == AF_INET6) {
    return UserOfProcess(OwnerOf(reinterpret_cast<const sockaddr_in6&>(peer),
                                 reinterpret_cast<const sockaddr_in6&>(ours)));
  }
  return std::nullopt;
}

std::string PeerAddress(int socket) {
  sockaddr_storage peer{};
  int length = sizeof peer;
  if (getpeername(static_cast<SOCKET>(socket), reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
    return {};
  }
  char text[INET6_ADDRSTRLEN] = {};
  void* address = nullptr;
  if (peer.ss_family == AF_INET) address = &reinterpret_cast<sockaddr_in&>(peer).sin_addr;
  if (peer.ss_family == AF_INET6) address = &reinterpret_cast<sockaddr_in6&>(peer).sin6_addr;
  if (address == nullptr || inet_ntop(peer.ss_family, address, text, sizeof(text)) == nullptr) {
    return {};
  }
  return text;
}

}  // namespace platform
