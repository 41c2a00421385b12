// Windows transfers (see platform/socket_transfer.h): non-blocking sends and
// receives, and WSAPoll on the socket together with one end of the
// process-wide abort pair, a loopback connection whose other end gets a byte
// on abort. A readable socket wakes every wait at once, and a send on it is
// safe from any thread, the console's control handler thread included.
#include "platform/socket_transfer.h"

#include <winsock2.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <vector>

#include "platform/windows/winsock.h"

namespace platform {
namespace {

// Made on first use, never closed; a byte in `watched` means "abort".
struct AbortPair {
  SOCKET watched = INVALID_SOCKET;
  SOCKET raised = INVALID_SOCKET;
  AbortPair() {
    if (!OpenLoopbackPair(&watched, &raised)) watched = raised = INVALID_SOCKET;
  }
};

AbortPair& TheAbortPair() {
  static AbortPair pair;
  return pair;
}

std::atomic<bool> aborted{false};

bool Aborted(Deadline deadline) { return deadline.abortable && aborted.load(); }

// Waits until `socket` is ready for `events`, the deadline passes or an
// abort is raised.
TransferResult WaitReady(SOCKET socket, short events, Deadline deadline) {
  const SOCKET abort_end = TheAbortPair().watched;
  for (;;) {
    if (Aborted(deadline)) return TransferResult::kAborted;
    const int timeout_ms = deadline.PollTimeout();
    if (timeout_ms == 0) return TransferResult::kTimedOut;
    // A final wait leaves the abort end out: once aborted, it is always
    // readable.
    WSAPOLLFD waits[2] = {{socket, events, 0}, {abort_end, POLLRDNORM, 0}};
    const bool watch_abort = deadline.abortable && abort_end != INVALID_SOCKET;
    const int ready = WSAPoll(waits, watch_abort ? 2 : 1, timeout_ms);
    if (ready == SOCKET_ERROR) return TransferResult::kFailed;
    if (ready > 0 && waits[0].revents != 0) return TransferResult::kDone;
  }
}

TransferResult ErrorResult(int error) {
  return error == WSAECONNRESET || error == WSAECONNABORTED || error == WSAESHUTDOWN
             ? TransferResult::kClosed
             : TransferResult::kFailed;
}

// WSASend takes at most this many buffers at a time here, as POSIX's IOV_MAX.
constexpr size_t kBuffersPerSend = 1024;

}  // namespace

TransferResult SendRanges(int socket, std::span<const ByteRange> ranges, Deadline deadline) {
  const auto handle = static_cast<SOCKET>(socket);
  std::vector<WSABUF> pending;
  for (const ByteRange& range : ranges) {
    // One buffer holds at most 4 GiB; a 32-bit process has no larger range.
    if (range.size != 0) {
      pending.push_back(
          {static_cast<ULONG>(range.size), static_cast<char*>(const_cast<void*>(range.data))});
    }
  }
  size_t first = 0;
  while (first < pending.size()) {
    DWORD sent = 0;
    const DWORD count = static_cast<DWORD>(std::min(pending.size() - first, kBuffersPerSend));
    if (WSASend(handle, pending.data() + first, count, &sent, 0, nullptr, nullptr) != 0) {
      const int error = WSAGetLastError();
      if (error != WSAEWOULDBLOCK) return ErrorResult(error);
      const TransferResult ready = WaitReady(handle, POLLWRNORM, deadline);
      if (ready != TransferResult::kDone) return ready;
      continue;
    }
    size_t left = sent;
    while (first < pending.size() && left >= pending[first].len) {
      left -= pending[first].len;
      ++first;
    }
    if (left != 0) {
      pending[first].buf += left;
      pending[first].len -= static_cast<ULONG>(left);
    }
  }
  return TransferResult::kDone;
}

TransferResult ReceiveSome(int socket, void* buffer, std::size_t capacity, std::size_t* received,
                           Deadline deadline, bool wait_first) {
  const auto handle = static_cast<SOCKET>(socket);
  if (wait_first) {
    const TransferResult ready = WaitReady(handle, POLLRDNORM, deadline);
    if (ready != TransferResult::kDone) return ready;
  }
  const int size = static_cast<int>(std::min<std::size_t>(capacity, INT_MAX));
  for (;;) {
    if (Aborted(deadline)) return TransferResult::kAborted;
    const int got = recv(handle, static_cast<char*>(buffer), size, 0);
    if (got > 0) {
      *received = static_cast<size_t>(got);
      return TransferResult::kDone;
    }
    if (got == 0) return TransferResult::kClosed;
    const int error = WSAGetLastError();
    if (error != WSAEWOULDBLOCK) return ErrorResult(error);
    const TransferResult ready = WaitReady(handle, POLLRDNORM, deadline);
    if (ready != TransferResult::kDone) return ready;
  }
}

bool SpinUntilReadable(int socket, std::chrono::microseconds span) {
  const auto until = std::chrono::steady_clock::now() + span;
  do {
    WSAPOLLFD wait{static_cast<SOCKET>(socket), POLLRDNORM, 0};
    if (WSAPoll(&wait, 1, 0) > 0) return true;
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

void SendLastWords(int socket, const void* data, std::size_t size) {
  const auto handle = static_cast<SOCKET>(socket);
  std::size_t written = 0;
  while (written < size) {
    const int result = send(handle, static_cast<const char*>(data) + written,
                            static_cast<int>(std::min<std::size_t>(size - written, INT_MAX)), 0);
    if (result > 0) {
      written += static_cast<std::size_t>(result);
      continue;
    }
    // The channel is non-blocking: wait for room as a blocking send would.
    WSAPOLLFD wait = {handle, POLLWRNORM, 0};
    if (result == 0 || WSAGetLastError() != WSAEWOULDBLOCK || WSAPoll(&wait, 1, -1) <= 0) return;
  }
}

void AbortTransfers() {
  aborted.store(true);
  const SOCKET raised = TheAbortPair().raised;
  if (raised != INVALID_SOCKET) send(raised, "x", 1, 0);
}

}  // namespace platform
