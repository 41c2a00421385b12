// POSIX transfers (see platform/socket_transfer.h): non-blocking sends and
// receives, and poll(2) on the socket together with the read end of the
// process-wide abort pipe.
#include "platform/socket_transfer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <vector>

namespace platform {
namespace {

// The abort pipe: created once, never closed; a byte in it means "abort".
struct AbortPipe {
  // Both ends stay -1 when the pipe cannot be made; the code that uses them checks for that.
  int read_end = -1;
  int write_end = -1;
  AbortPipe() {
    int ends[2];
    // Non-blocking, so that the write in AbortTransfers cannot hang a signal handler on a full
    // pipe.
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
      read_end = ends[0];
      write_end = ends[1];
    }
  }
};

// Made before main, so that AbortTransfers (run inside a signal handler)
// never has to create it.
AbortPipe the_abort_pipe;

AbortPipe& TheAbortPipe() { return the_abort_pipe; }

// Nothing sets this back to false: an abort lasts for the life of the process.
std::atomic<bool> aborted{false};

bool Aborted(Deadline deadline) { return deadline.abortable && aborted.load(); }

// Waits until `socket` is ready for `events`, the deadline passes or an
// abort is raised.
TransferResult WaitReady(int socket, short events, Deadline deadline) {
  for (;;) {
    if (Aborted(deadline)) return TransferResult::kAborted;
    const int timeout_ms = deadline.PollTimeout();
    if (timeout_ms == 0) return TransferResult::kTimedOut;
    // A final wait leaves the abort pipe out: once aborted, it is always
    // readable.
    pollfd waits[2] = {{socket, events, 0}, {TheAbortPipe().read_end, POLLIN, 0}};
    // With a count of 1, poll does not look at the second entry, the abort pipe.
    const bool watch_abort = deadline.abortable && TheAbortPipe().read_end >= 0;
    const int ready = poll(waits, watch_abort ? 2 : 1, timeout_ms);
    if (ready < 0 && errno != EINTR) return TransferResult::kFailed;
    // Errors and hang-ups set revents too and count as ready; the caller's next send or receive
    // then reports them. If only the abort pipe woke poll, the loop goes round and the check at
    // its top returns kAborted.
    if (ready > 0 && waits[0].revents != 0) return TransferResult::kDone;
  }
}

TransferResult ErrorResult(int error) {
  return error == EPIPE || error == ECONNRESET ? TransferResult::kClosed : TransferResult::kFailed;
}

}  // namespace

TransferResult SendRanges(int socket, std::span<const ByteRange> ranges, Deadline deadline) {
  std::vector<iovec> pending;
  for (const ByteRange& range : ranges) {
    // Empty ranges are left out, so a call with nothing to send returns kDone without touching the
    // socket. The cast is needed because iovec has no const form; sendmsg only reads the bytes.
    if (range.size != 0) pending.push_back({const_cast<void*>(range.data), range.size});
  }
  size_t first = 0;
  while (first < pending.size()) {
    msghdr message{};
    message.msg_iov = pending.data() + first;
    // sendmsg refuses more than IOV_MAX pieces at once; the rest go out in later rounds.
    message.msg_iovlen = std::min<size_t>(pending.size() - first, IOV_MAX);
    // MSG_NOSIGNAL turns a closed peer into EPIPE, which ErrorResult maps to kClosed, instead of a
    // SIGPIPE.
    const ssize_t sent = sendmsg(socket, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return ErrorResult(errno);
      const TransferResult ready = WaitReady(socket, POLLOUT, deadline);
      if (ready != TransferResult::kDone) return ready;
      continue;
    }
    size_t left = static_cast<size_t>(sent);
    // Skips the pieces sent whole, then trims the one sent in part. With pieces of 10 and 20 bytes
    // and 15 sent, the first is passed, left is 5, and the second goes on from its byte 5 with 15
    // to go.
    while (first < pending.size() && left >= pending[first].iov_len) {
      left -= pending[first].iov_len;
      ++first;
    }
    if (left != 0) {
      pending[first].iov_base = static_cast<char*>(pending[first].iov_base) + left;
      pending[first].iov_len -= left;
    }
  }
  return TransferResult::kDone;
}

TransferResult ReceiveSome(int socket, void* buffer, std::size_t capacity, std::size_t* received,
                           Deadline deadline, bool wait_first) {
  if (wait_first) {
    const TransferResult ready = WaitReady(socket, POLLIN, deadline);
    if (ready != TransferResult::kDone) return ready;
  }
  for (;;) {
    // Checked before recv, so an abort wins even over bytes already waiting.
    if (Aborted(deadline)) return TransferResult::kAborted;
    const ssize_t got = recv(socket, buffer, capacity, MSG_DONTWAIT);
    if (got > 0) {
      *received = static_cast<size_t>(got);
      return TransferResult::kDone;
    }
    // Zero means the peer ended its sending. A capacity of 0 would look the same, so the buffer
    // must have room.
    if (got == 0) return TransferResult::kClosed;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return ErrorResult(errno);
    const TransferResult ready = WaitReady(socket, POLLIN, deadline);
    if (ready != TransferResult::kDone) return ready;
  }
}

bool SpinUntilReadable(int socket, std::chrono::microseconds span) {
  const auto until = std::chrono::steady_clock::now() + span;
  // Polls without sleeping and at least once, even for a span of zero. A hang-up or error also
  // counts as readable.
  do {
    pollfd wait{socket, POLLIN, 0};
    if (poll(&wait, 1, 0) > 0) return true;
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

void SendLastWords(int socket, const void* data, std::size_t size) {
  std::size_t written = 0;
  while (written < size) {
    const ssize_t result = write(socket, static_cast<const char*>(data) + written, size - written);
    // The first failure ends it and the rest is dropped; the caller is not told.
    if (result <= 0) return;
    written += static_cast<std::size_t>(result);
  }
}

void AbortTransfers() {
  // The flag goes up before the byte is written, so a waiter woken by the pipe finds it set.
  aborted.store(true);
  const int write_end = TheAbortPipe().write_end;
  const char byte = 1;
  // Nobody reads the byte, so the pipe stays readable and wakes every abortable wait, later ones
  // included.
  if (write_end >= 0) [[maybe_unused]] const ssize_t written = write(write_end, &byte, 1);
}

}  // namespace platform
