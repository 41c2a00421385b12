/*
 * Lets several calls share one channel to a host process. Each Call registers in waiting_ and
 * sends its request; then one of the waiting threads becomes the reader, stores each reply through
 * its owner's ReplyReader, and passes the role on once its own has come. mutex_ guards this
 * bookkeeping, send_mutex_ keeps requests whole, and reading_ reserves the FrameReader for one
 * thread. The first failure is kept and ends the calls still without a reply; Settle then
 * establishes how the process ended.
 */
#include "isolation/host_connection.h"

#include <algorithm>
#include <chrono>

#include "isolation/channel_spin.h"
#include "isolation/log_frames.h"

namespace {

HostConnection::Ending EndingOf(platform::TransferResult result) {
  switch (result) {
    case platform::TransferResult::kDone:  // not an ending: a frame out of place
      return HostConnection::Ending::kBroken;
    case platform::TransferResult::kClosed:
      return HostConnection::Ending::kEnded;
    case platform::TransferResult::kTimedOut:
      return HostConnection::Ending::kTimedOut;
    case platform::TransferResult::kAborted:
      return HostConnection::Ending::kAborted;
    default:
      return HostConnection::Ending::kBroken;
  }
}

}  // namespace

std::unique_ptr<HostConnection> HostConnection::Start(const HostStarter& start,
                                                      HostMemoryWatch* memory_watch,
                                                      std::string* error) {
  StartedHost started = start(error);
  if (started.process == nullptr) return nullptr;
  return std::unique_ptr<HostConnection>(
      new HostConnection(std::move(started.process), started.channel, memory_watch));
}

HostConnection::HostConnection(std::unique_ptr<HostProcess> child, int channel,
                               HostMemoryWatch* memory_watch)
    : child_(std::move(child)), channel_(channel), reader_(channel), memory_watch_(memory_watch) {
  if (memory_watch_ != nullptr) memory_watch_->Watch(this);
}

HostConnection::~HostConnection() { End(nullptr); }

// Blocks until the last Call is destroyed, so a thread that still holds a Call must not come here.
// A repeated call, such as the destructor's after an explicit End, returns at the channel_ check.
void HostConnection::End(LogCallback log) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    no_calls_.wait(lock, [this] { return calls_ == 0; });
  }
  if (channel_ < 0) return;
  if (memory_watch_ != nullptr) memory_watch_->Forget(this);
  const auto ending_time = std::chrono::milliseconds(kEndingMilliseconds);
  // One time budget covers both steps: if draining the log uses three quarters of it, the process
  // has the last quarter to exit before it is killed.
  const auto give_up_at = std::chrono::steady_clock::now() + ending_time;
  // Half-closed, so the host's last lines still have a way back.
  platform::ShutdownSending(channel_);
  reader_.SetDeadline(platform::Deadline::FinalAfter(ending_time));
  FrameHeader header{};
  TakeLogFrames(reader_, log, &header);  // whatever ends them, the host is ending
  platform::CloseDescriptor(channel_);
  channel_ = -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      give_up_at - std::chrono::steady_clock::now());
  platform::ChildStatus status;
  if (!child_->WaitFor(static_cast<int>(std::max<int64_t>(left.count(), 0)), &status)) {
    child_->Kill();
  }
}

HostConnection::Call::Call(HostConnection& host)
    : host_(host), id_([&host] {
        // Counted from construction rather than from Exchange, so End cannot close the channel
        // under a call that has yet to send.
        std::lock_guard<std::mutex> lock(host.mutex_);
        ++host.calls_;
        return host.next_call_++;
      }()) {}

HostConnection::Call::~Call() {
  std::lock_guard<std::mutex> lock(host_.mutex_);
  host_.waiting_.erase(id_);
  // Notified with the lock held, so End cannot return and let the connection be destroyed while
  // no_calls_ is still in use.
  if (--host_.calls_ == 0) host_.no_calls_.notify_all();
}

HostConnection::Ending HostConnection::Call::Exchange(OutgoingFrame& request, uint32_t operation,
                                                      platform::Deadline deadline,
                                                      ReplyReader& reply, LogCallback log) {
  {
    std::lock_guard<std::mutex> lock(host_.mutex_);
    if (host_.failure_.has_value()) return *host_.failure_;
    operation_ = operation;
    reply_ = &reply;
    // Registered before sending, because another thread may read the reply before Send returns,
    // and ReadReply treats a reply to an unregistered call as a broken channel.
    host_.waiting_[id_] = this;
  }
  platform::TransferResult sent;
  {
    // Not mutex_, so a send that blocks does not keep the reader from delivering replies.
    std::lock_guard<std::mutex> lock(host_.send_mutex_);
    sent = request.Send(host_.channel_, deadline);
  }
  // A request sent in part leaves the channel useless to every call.
  if (sent != platform::TransferResult::kDone) host_.Fail(EndingOf(sent));
  std::unique_lock<std::mutex> lock(host_.mutex_);
  // The order of the checks matters. A reply that arrived whole counts even if the channel failed
  // afterwards, and a failure, this call's own failed send included, is returned only when no
  // reader is using reply_.
  for (;;) {
    if (replied_) return Ending::kReplied;
    if (being_read_) {
      // The reader writes into this call's storage: it must stay.
      wake_.wait(lock, [this] { return !being_read_; });
      continue;
    }
    if (host_.failure_.has_value()) {
      // A reader may still be at work; it must not find this call once the caller's reply object
      // is gone.
      host_.waiting_.erase(id_);
      return *host_.failure_;
    }
    if (!host_.reading_) {
      host_.reading_ = true;
      lock.unlock();
      Read(deadline, log);
      lock.lock();
      continue;
    }
    if (!Wait(lock, deadline)) {
      // The reader may wait longer (its call came later): the channel has
      // failed for every call all the same, as the host is stopped.
      host_.FailLocked(Ending::kTimedOut);
    }
  }
}

bool HostConnection::Call::Wait(std::unique_lock<std::mutex>& lock, platform::Deadline deadline) {
  const auto woken = [this] {
    return replied_ || being_read_ || host_.failure_.has_value() || !host_.reading_;
  };
  // The largest time point means no limit; wait_until could overflow where the library converts it
  // to another clock.
  if (deadline.at == std::chrono::steady_clock::time_point::max()) {
    wake_.wait(lock, woken);
    return true;
  }
  return wake_.wait_until(lock, deadline.at, woken);
}

// Entered with reading_ set by this thread and mutex_ released. Replies to other calls met on the
// way are delivered, until this call's own is in or the channel fails.
void HostConnection::Call::Read(platform::Deadline deadline, LogCallback log) {
  FrameReader& reader = host_.reader_;
  reader.SetDeadline(deadline);
  std::unique_lock<std::mutex> lock(host_.mutex_, std::defer_lock);
  for (;;) {
    FrameHeader header{};
    std::optional<Ending> failure;
    // Bytes already buffered do not make the socket readable, so looking there would only delay
    // them.
    if (!reader.HasBuffered()) platform::SpinUntilReadable(host_.channel_, ReplySpin());
    if (!TakeLogFrames(reader, log, &header)) {
      failure = EndingOf(reader.result());
    } else if (header.kind != FrameKind::kReply) {
      failure = Ending::kBroken;
    }
    lock.lock();
    if (!failure.has_value() && !ReadReply(header, lock)) failure = Ending::kBroken;
    if (failure.has_value() || replied_) {
      // Cleared under the same lock as the wake-up that follows, so the woken call finds the role
      // free. Without WakeReader the remaining calls would sleep with nobody reading.
      host_.reading_ = false;
      if (failure.has_value()) {
        host_.FailLocked(*failure);
      } else {
        host_.WakeReader();
      }
      return;
    }
    lock.unlock();
  }
}

// Entered and left with the lock held, but the payload is read without it; being_read_ keeps the
// owner from returning meanwhile. False means the channel can no longer be used.
bool HostConnection::Call::ReadReply(const FrameHeader& header,
                                     std::unique_lock<std::mutex>& lock) {
  const auto found = host_.waiting_.find(header.call);
  if (found == host_.waiting_.end()) return false;  // a reply to no call in flight
  Call& owner = *found->second;
  if (header.code != owner.operation_) return false;
  owner.being_read_ = true;
  lock.unlock();
  // Bytes left over after the reply's values count as a broken frame too.
  const bool whole = owner.reply_->Read(host_.reader_) && host_.reader_.FrameFinished();
  lock.lock();
  owner.being_read_ = false;
  if (whole) {
    owner.replied_ = true;
    host_.waiting_.erase(owner.id_);
  }
  // Also needed when the read failed, as the owner sleeps until being_read_ clears.
  if (&owner != this) owner.wake_.notify_one();
  return whole;
}

// Needs mutex_ held. One call is enough: a sleeping one wakes to reading_ false and takes the
// role, and one still sending finds it so when it reaches its loop.
void HostConnection::WakeReader() {
  if (failure_.has_value() || waiting_.empty()) return;
  waiting_.begin()->second->wake_.notify_one();
}

void HostConnection::Fail(Ending ending) {
  std::lock_guard<std::mutex> lock(mutex_);
  FailLocked(ending);
}

// Needs mutex_ held. The first ending stays: after kTimedOut, the kEnded seen once the host is
// killed changes nothing.
void HostConnection::FailLocked(Ending ending) {
  if (failure_.has_value()) return;
  failure_ = ending;
  for (const auto& [id, call] : waiting_) call->wake_.notify_one();
}

const HostConnection::Outcome& HostConnection::Settle() {
  // Held across the waits below, so simultaneous callers get one shared outcome; mutex_ is held
  // just long enough to copy the ending.
  std::lock_guard<std::mutex> settling(settle_mutex_);
  if (outcome_.has_value()) return *outcome_;
  Outcome outcome;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    outcome.ending = failure_.value_or(Ending::kBroken);
  }
  // A host that broke the protocol may be crashing: its last words are then
  // whatever its damaged memory held. How it ended tells more.
  if (over_memory_limit_.load()) {
    outcome.over_memory_limit = true;
  } else if (outcome.ending == Ending::kEnded) {
    outcome.ended = child_->WaitFor(kEndingMilliseconds, &outcome.status);
  } else if (outcome.ending == Ending::kBroken) {
    outcome.ended = child_->WaitFor(kBreakingMilliseconds, &outcome.status);
  }
  // Timed-out, aborted and over-limit endings come here without having waited for an exit.
  if (!outcome.ended) child_->Kill();
  outcome_ = outcome;
  return *outcome_;
}

platform::ChildStatus HostConnection::Kill() { return child_->Kill(); }

void HostConnection::KillWhenOver(const platform::GroupMemory& groups, uint64_t limit_bytes) {
  const std::optional<uint64_t> resident = child_->GroupResidentBytes(groups);
  // A host whose memory cannot be measured is left running, as is one exactly at the limit.
  if (!resident.has_value() || *resident <= limit_bytes) return;
  // Set first: the call that sees the host end then knows why.
  over_memory_limit_.store(true);
  child_->KillWithoutWaiting();
}
