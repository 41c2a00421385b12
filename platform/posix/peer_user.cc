// Linux: the kernel's socket diagnostics (NETLINK_SOCK_DIAG) look up the
// peer's own socket by its four-tuple and report its owner. The peer's
// socket is the one whose local end is our remote end and whose remote end
// is our local end; on loopback both live in this kernel. Any user may ask.
#include "platform/peer_user.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace platform {
namespace {

// The address and port of one end, in the layout the kernel's lookup takes
// (network byte order).
struct End {
  uint16_t port = 0;
  uint32_t address[4] = {0, 0, 0, 0};
};

bool ReadEnd(const sockaddr_storage& storage, int family, End* end) {
  if (family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(storage);
    end->port = in.sin_port;
    end->address[0] = in.sin_addr.s_addr;
    return true;
  }
  if (family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(storage);
    end->port = in6.sin6_port;
    std::memcpy(end->address, &in6.sin6_addr, sizeof(end->address));
    return true;
  }
  return false;
}

// One request and its answer on a netlink socket of its own.
std::optional<uint32_t> AskOwner(int family, const End& peer, const End& ours) {
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof(message);
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.request.sdiag_family = static_cast<uint8_t>(family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  message.request.id.idiag_sport = peer.port;
  message.request.id.idiag_dport = ours.port;
  std::memcpy(message.request.id.idiag_src, peer.address, sizeof(peer.address));
  std::memcpy(message.request.id.idiag_dst, ours.address, sizeof(ours.address));
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  const int netlink = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (netlink < 0) return std::nullopt;
  std::optional<uint32_t> owner;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(netlink, &message, sizeof(message), 0, reinterpret_cast<sockaddr*>(&kernel),
             sizeof(kernel)) == static_cast<ssize_t>(sizeof(message))) {
    alignas(nlmsghdr) char answer[1024];
    const ssize_t length = recv(netlink, answer, sizeof(answer), 0);
    const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
    // A socket that is not there answers NLMSG_ERROR.
    if (length >= static_cast<ssize_t>(NLMSG_LENGTH(sizeof(inet_diag_msg))) &&
        NLMSG_OK(header, static_cast<unsigned int>(length)) &&
        header->nlmsg_type == SOCK_DIAG_BY_FAMILY) {
      const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
      if (found->id.idiag_sport == peer.port && found->id.idiag_dport == ours.port) {
        owner = found->idiag_uid;
      }
    }
  }
  close(netlink);
  return owner;
}

}  // namespace

std::optional<uint32_t> PeerUser(int socket) {
  sockaddr_storage ours_storage{};
  sockaddr_storage peer_storage{};
  socklen_t ours_length = sizeof(ours_storage);
  socklen_t peer_length = sizeof(peer_storage);
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&ours_storage), &ours_length) != 0 ||
      getpeername(socket, reinterpret_cast<sockaddr*>(&peer_storage), &peer_length) != 0 ||
      ours_storage.ss_family != peer_storage.ss_family) {
    return std::nullopt;
  }
  const int family = ours_storage.ss_family;
  End ours;
  End peer;
  if (!ReadEnd(ours_storage, family, &ours) || !ReadEnd(peer_storage, family, &peer)) {
    return std::nullopt;
  }
  return AskOwner(family, peer, ours);
}

std::string PeerAddress(int socket) {
  sockaddr_storage peer{};
  socklen_t length = sizeof(peer);
  if (getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return {};
  char text[INET6_ADDRSTRLEN] = {};
  const void* address = nullptr;
  if (peer.ss_family == AF_INET) address = &reinterpret_cast<const sockaddr_in&>(peer).sin_addr;
  if (peer.ss_family == AF_INET6) address = &reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr;
  if (address == nullptr || inet_ntop(peer.ss_family, address, text, sizeof(text)) == nullptr) {
    return {};
  }
  return text;
}

}  // namespace platform
