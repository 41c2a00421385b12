// Windows wake-up channel over a loopback socket pair (see
// platform/event_wait.h): WSAPoll waits for it together with a socket, and a
// send on it is safe from any thread, the console's control handler thread
// included.
#include "platform/event_wait.h"

#include <winsock2.h>

#include <climits>

#include "platform/windows/winsock.h"

WakeChannel::WakeChannel() {
  SOCKET read_end = INVALID_SOCKET;
  SOCKET write_end = INVALID_SOCKET;
  if (!platform::OpenLoopbackPair(&read_end, &write_end)) return;
  read_handle_ = static_cast<int>(read_end);
  write_handle_ = static_cast<int>(write_end);
}

WakeChannel::~WakeChannel() {
  if (read_handle_ >= 0) closesocket(static_cast<SOCKET>(read_handle_));
  if (write_handle_ >= 0) closesocket(static_cast<SOCKET>(write_handle_));
}

void WakeChannel::Wake() const {
  if (write_handle_ < 0) return;
  // Non-blocking: a full socket buffer is as woken as one byte.
  send(static_cast<SOCKET>(write_handle_), "x", 1, 0);
}

void WakeChannel::Clear() const {
  char bytes[64];
  while (recv(static_cast<SOCKET>(read_handle_), bytes, sizeof bytes, 0) > 0) {
  }
}

WakeChannel::WaitResult WakeChannel::Wait(int handle, long long timeout_ms) const {
  // WSAPoll refuses a handle that is no socket, so a negative one is left out.
  WSAPOLLFD handles[2] = {{static_cast<SOCKET>(read_handle_), POLLRDNORM, 0},
                          {static_cast<SOCKET>(handle), POLLRDNORM, 0}};
  const int timeout = timeout_ms < 0 ? -1 : timeout_ms > INT_MAX ? INT_MAX : int(timeout_ms);
  if (WSAPoll(handles, handle >= 0 ? 2 : 1, timeout) <= 0) return WaitResult::kTimedOut;
  if (handles[0].revents != 0) return WaitResult::kWoken;
  return WaitResult::kHandleReady;
}
