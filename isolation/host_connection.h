// The server's end of one provider host: the host and the channel to it.
//
// Several calls may be in flight on the channel at once, each a Call with a
// number of its own (isolation/wire_format.h). A call sends its request
// whole (sends are serialized, so frames never interleave) and waits for its
// reply. Whichever waiting call finds nobody reading becomes the channel's
// reader: it writes the host's log frames to the log as they come, in the
// order the host sent them, and reads each reply into the storage of the
// call it belongs to (that call's ReplyReader), waking that call, until its
// own reply has come; then it passes the reading on to a call still
// waiting. A call alone on the channel so reads its own reply, with no
// other thread woken on the way, and under many calls each reply costs the
// wake-up of its own caller only.
//
// When the channel fails (the host closed it, broke the protocol, a call ran
// past its deadline, or the server is stopping), every call in flight ends
// with that first failure, and so does every later one; Settle then finds
// out once what became of the host.
//
// Threads: Calls, Fail and Settle from any thread; End waits until no call
// is in flight.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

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
  // How long a host that broke the protocol gets to show it crashed.
  static constexpr int kBreakingMilliseconds = 300;

  // Starts a host with `start`, watched by `memory_watch` when there is one
  // (it must outlive the connection). Null with the reason in `*error` when
  // it cannot be started.
  static std::unique_ptr<HostConnection> Start(const HostStarter& start,
                                               HostMemoryWatch* memory_watch, std::string* error);
  // Ends the host as End(nullptr) does, unless End has run.
  ~HostConnection();

  // Once no call is in flight, tells the host to end: a healthy host then
  // unloads its provider, sends the log lines of that and ends. Hands those
  // lines to `log` (when not null) and waits for the host to end, both within
  // kEndingMilliseconds, also while the server stops; kills the host when it
  // has not ended by then. A host that has died or been killed just ends
  // sooner.
  void End(LogCallback log);

  enum class Ending {
    kReplied,   // the reply's payload is next in the call's reader()
    kEnded,     // the host closed the channel: it has ended or is ending
    kTimedOut,  // no reply before the deadline
    kAborted,   // the server is stopping (platform::AbortTransfers)
    kBroken,    // the host broke the protocol
  };

  // Reads one reply's payload into storage of its caller's own: false when
  // it does not fit (the frame is then checked to be read whole).
  class ReplyReader {
   public:
    virtual bool Read(FrameReader& reader) = 0;

   protected:
    ~ReplyReader() = default;
  };

  // One call on the channel, from its request to its reply.
  class Call {
   public:
    // Takes the next call number.
    explicit Call(HostConnection& host);
    ~Call();
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    uint64_t id() const { return id_; }
    // Sends `request` (a frame of id()) and waits until `deadline` for the
    // reply of `operation`, which `reply` reads (on this thread or the
    // reader's): kReplied once it has been read whole, or how the channel
    // failed (kBroken when the reply did not fit). While this call reads,
    // the host's log frames go to `log` (when not null).
    Ending Exchange(OutgoingFrame& request, uint32_t operation, platform::Deadline deadline,
                    ReplyReader& reply, LogCallback log);

   private:
    friend class HostConnection;
    // Reads frames as the channel's reader, until this call's reply or a
    // failure; then gives the reading up.
    void Read(platform::Deadline deadline, LogCallback log);
    // Reads the reply whose `header` came into its call's storage; false
    // when it does not fit. The caller holds mutex_ and is the reader.
    bool ReadReply(const FrameHeader& header, std::unique_lock<std::mutex>& lock);
    // Waits until the reply is read, the channel fails or nobody reads;
    // false when the deadline passed first.
    bool Wait(std::unique_lock<std::mutex>& lock, platform::Deadline deadline);

    HostConnection& host_;
    const uint64_t id_;
    uint32_t operation_ = 0;
    ReplyReader* reply_ = nullptr;
    bool being_read_ = false;  // the reader is reading this call's reply
    bool replied_ = false;     // and has read it whole
    std::condition_variable wake_;
  };

  // Fails the channel with `ending` (the first failure stands): every call
  // in flight ends with it.
  void Fail(Ending ending);

  // What became of the host after the channel failed, found once and the
  // same for every call that asks.
  struct Outcome {
    Ending ending = Ending::kBroken;  // the channel's failure
    bool over_memory_limit = false;   // the memory watch killed it
    // It ended by itself (status): within kEndingMilliseconds after it
    // closed the channel, within kBreakingMilliseconds after it broke the
    // protocol. Otherwise it is killed now.
    bool ended = false;
    platform::ChildStatus status;
  };
  const Outcome& Settle();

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

 private:
  HostConnection(std::unique_ptr<HostProcess> child, int channel, HostMemoryWatch* memory_watch);
  // Wakes a call that waits for its reply, to read; the caller holds mutex_.
  void WakeReader();
  // Fail, for a caller that holds mutex_.
  void FailLocked(Ending ending);

  std::unique_ptr<HostProcess> child_;
  int channel_;  // -1 once End has closed it
  FrameReader reader_;
  HostMemoryWatch* const memory_watch_;
  std::atomic<bool> over_memory_limit_{false};

  std::mutex send_mutex_;  // one request on the channel at a time

  std::mutex mutex_;  // guards what follows
  uint64_t next_call_ = 1;
  int calls_ = 0;                      // Calls not done
  std::condition_variable no_calls_;   // calls_ fell to 0
  std::map<uint64_t, Call*> waiting_;  // sent or sending, reply not taken
  bool reading_ = false;               // a call holds the reader
  std::optional<Ending> failure_;

  std::mutex settle_mutex_;  // guards outcome_
  std::optional<Outcome> outcome_;
};

// A ReplyReader made of a function.
template <typename Function>
class ReplyReaderOf final : public HostConnection::ReplyReader {
 public:
  explicit ReplyReaderOf(Function read) : read_(std::move(read)) {}
  bool Read(FrameReader& reader) override { return read_(reader); }

 private:
  Function read_;
};
