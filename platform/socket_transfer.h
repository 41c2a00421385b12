// Moving bytes over a connected socket with a time limit, and a process-wide
// abort that ends every such wait at once (so the server can stop while a
// peer hangs).
//
// Each platform has one implementation file (platform/posix/socket_transfer.cc,
// platform/windows/socket_transfer.cc); Deadline's arithmetic is shared
// (platform/socket_transfer.cc). On Windows the socket must be
// non-blocking, as the channel ends of platform/child_process.h are: there
// is no flag that makes one call non-blocking.
#pragma once

#include <chrono>
#include <cstddef>
#include <span>

namespace platform {

// A point in time after which a transfer gives up; Never() waits forever.
// `abortable`: AbortTransfers ends the wait sooner.
struct Deadline {
  std::chrono::steady_clock::time_point at;
  bool abortable = true;
  static Deadline Never() { return {std::chrono::steady_clock::time_point::max()}; }
  static Deadline After(std::chrono::milliseconds span) {
    return {std::chrono::steady_clock::now() + span};
  }
  // A short last wait that AbortTransfers does not cut: for a peer's last
  // words while the process stops, which are worth their bounded wait.
  static Deadline FinalAfter(std::chrono::milliseconds span) {
    return {std::chrono::steady_clock::now() + span, false};
  }
  // The time left, as the timeout of the system's poll call: -1 for Never(),
  // 0 once the deadline has passed, else the milliseconds left rounded up
  // (so that a wait never ends before the deadline). Shared by both systems
  // (platform/socket_transfer.cc).
  int PollTimeout() const;
};

enum class TransferResult {
  kDone,
  kClosed,    // the peer closed its end (or reset it)
  kTimedOut,  // the deadline passed
  kAborted,   // AbortTransfers was called
  kFailed,    // any other error of the system
};

struct ByteRange {
  const void* data;
  std::size_t size;
};

// Sends every byte of `ranges`, in order, without copying them first.
TransferResult SendRanges(int socket, std::span<const ByteRange> ranges, Deadline deadline);

// Receives between 1 and `capacity` bytes into `buffer`; `*received` tells
// how many. With `wait_first`, for a caller that expects the bytes to come
// later (a reply to a request just sent), it waits before the first try,
// which spares a receive that would find nothing.
TransferResult ReceiveSome(int socket, void* buffer, std::size_t capacity, std::size_t* received,
                           Deadline deadline, bool wait_first = false);

// Looks for bytes to read on `socket` without sleeping, for up to `span`:
// for a caller whose reply is due within microseconds, where falling asleep
// and being woken would cost more than the look. True once bytes (or the
// peer's end) are there, false when `span` passed first.
bool SpinUntilReadable(int socket, std::chrono::microseconds span);

// Sends all of `data` with nothing but the system's send call, waiting as
// long as the peer takes; stops at the first failure. For the last words of
// a crashing process, where the rest of this file may not run:
// async-signal-safe.
void SendLastWords(int socket, const void* data, std::size_t size);

// From now on every waiting and every later transfer ends with kAborted,
// except those with a final deadline.
// Async-signal-safe, and safe on any thread (Windows calls its console
// control handler on a thread of its own); cannot be undone.
void AbortTransfers();

}  // namespace platform
