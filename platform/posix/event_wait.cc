// POSIX wake-up channel over a pipe (see platform/event_wait.h).
#include "platform/event_wait.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <climits>

WakeChannel::WakeChannel() {
  int handles[2];
  // Non-blocking, so Wake never blocks in a signal handler however often it
  // is called: a full pipe is as woken as one byte.
  if (pipe2(handles, O_CLOEXEC | O_NONBLOCK) != 0) return;
  read_handle_ = handles[0];
  write_handle_ = handles[1];
}

WakeChannel::~WakeChannel() {
  if (read_handle_ >= 0) close(read_handle_);
  if (write_handle_ >= 0) close(write_handle_);
}

void WakeChannel::Wake() const {
  if (write_handle_ < 0) return;
  const char byte = 1;
  // Only write(2): async-signal-safe. The result does not matter.
  [[maybe_unused]] const ssize_t written = write(write_handle_, &byte, 1);
}

void WakeChannel::Clear() const {
  char bytes[64];
  while (read(read_handle_, bytes, sizeof bytes) > 0) {
  }
}

WakeChannel::WaitResult WakeChannel::Wait(int handle, long long timeout_ms) const {
  pollfd handles[2] = {{read_handle_, POLLIN, 0}, {handle, POLLIN, 0}};
  const int timeout = timeout_ms < 0 ? -1 : timeout_ms > INT_MAX ? INT_MAX : int(timeout_ms);
  if (poll(handles, 2, timeout) <= 0) return WaitResult::kTimedOut;
  if (handles[0].revents != 0) return WaitResult::kWoken;
  return WaitResult::kHandleReady;
}
