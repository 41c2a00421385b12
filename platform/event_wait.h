// Waiting for an event loop's handle together with a wake-up that other
// threads, and signal handlers, may trigger without a lock: a server's
// polling thread is woken this way to stop, or to pick up work that another
// thread has finished.
#pragma once

// A wake-up channel. Wake is async-signal-safe and may be called from any
// thread (a Windows console control handler's too); Wait and Clear belong to
// the one waiting thread. `handle` in Wait is a socket on Windows.
//
// Each platform has one implementation file (platform/posix/event_wait.cc,
// platform/windows/event_wait.cc).
class WakeChannel {
 public:
  // Opens the channel; Ready tells whether that worked.
  WakeChannel();
  ~WakeChannel();
  WakeChannel(const WakeChannel&) = delete;
  WakeChannel& operator=(const WakeChannel&) = delete;

  bool Ready() const { return read_handle_ >= 0; }
  // Makes the current or next wait return kWoken. A wake-up stays pending
  // until Clear, however often Wake is called.
  void Wake() const;
  // Takes away the pending wake-ups. A Wake after Clear begins is not lost:
  // it is either taken away too (call Clear before looking at what the
  // wake-up was for) or wakes the next wait.
  void Clear() const;

  // What ended a wait.
  enum class WaitResult { kHandleReady, kWoken, kTimedOut };
  // Waits until `handle` can be read (a negative handle: never), a wake-up
  // is pending, or `timeout_ms` milliseconds have passed (a negative value:
  // no time limit). An
  // interrupted wait ends early as kTimedOut; the caller simply waits again.
  WaitResult Wait(int handle, long long timeout_ms) const;

 private:
  int read_handle_ = -1;
  int write_handle_ = -1;
};
