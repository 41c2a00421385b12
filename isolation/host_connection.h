// The server's end of one provider host: the child process and the channel
// to it. Exchange sends a request and reads until its reply, handing the
// host's log frames to the log on the way; it tells how the exchange ended,
// so the caller can name what happened to the host.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "isolation/frame_reader.h"
#include "isolation/host_memory_watch.h"
#include "isolation/host_process.h"
#include "isolation/outgoing_frame.h"
#include "util/logging.h"

class HostConnection {
 public:
  // How long a host that closed its channel, or was asked to end, may take
  // to finish before it is killed.
  static constexpr int kEndingMilliseconds = 2000;

  // Starts a host with `start`, watched by `memory_watch` when there is one
  // (it must outlive the connection). Null with the reason in `*error` when
  // it cannot be started.
  static std::unique_ptr<HostConnection> Start(const HostStarter& start,
                                               HostMemoryWatch* memory_watch, std::string* error);
  // Ends the host as End(nullptr) does, unless End has run.
  ~HostConnection();

  // Tells the host to end: a healthy host then unloads its provider, sends
  // the log lines of that and ends. Hands those lines to `log` (when not
  // null) and waits for the host to end, both within kEndingMilliseconds,
  // also while the server stops; kills the host when it has not ended by
  // then. A host that has died or been killed just ends sooner.
  void End(LogCallback log);

  enum class Ending {
    kReplied,   // the reply frame is next in reader()
    kEnded,     // the host closed the channel: it has ended or is ending
    kTimedOut,  // no reply before the deadline
    kAborted,   // the server is stopping (platform::AbortTransfers)
    kBroken,    // the host broke the protocol
  };
  Ending Exchange(OutgoingFrame& request, uint32_t operation, platform::Deadline deadline,
                  LogCallback log);
  FrameReader& reader() { return reader_; }

  // Waits up to `milliseconds` for the host to end by itself; true with
  // `*status` when it has.
  bool EndedWithin(int milliseconds, platform::ChildStatus* status) {
    return child_->WaitFor(milliseconds, status);
  }
  // Kills the host now.
  platform::ChildStatus Kill();

  // Kills the host and its process group when the group (the host and the
  // processes its provider started) holds more than `limit_bytes` in RAM as
  // `groups` tells (the memory watch calls this from its thread).
  void KillWhenOver(const platform::GroupMemory& groups, uint64_t limit_bytes);
  // True once the memory watch has killed the host.
  bool OverMemoryLimit() const { return over_memory_limit_.load(); }

 private:
  HostConnection(std::unique_ptr<HostProcess> child, int channel, HostMemoryWatch* memory_watch);
  std::unique_ptr<HostProcess> child_;
  int channel_;  // -1 once End has closed it
  FrameReader reader_;
  HostMemoryWatch* const memory_watch_;
  std::atomic<bool> over_memory_limit_{false};
};
