#include "isolation/host_connection.h"

#include <algorithm>
#include <chrono>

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

void HostConnection::End(LogCallback log) {
  if (channel_ < 0) return;
  if (memory_watch_ != nullptr) memory_watch_->Forget(this);
  const auto ending_time = std::chrono::milliseconds(kEndingMilliseconds);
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

HostConnection::Ending HostConnection::Exchange(OutgoingFrame& request, uint32_t operation,
                                                platform::Deadline deadline, LogCallback log) {
  reader_.SetDeadline(deadline);
  const platform::TransferResult sent = request.Send(channel_, deadline);
  if (sent != platform::TransferResult::kDone) return EndingOf(sent);
  FrameHeader header{};
  // A log frame that is not whole leaves the reader ok: kDone, a break.
  if (!TakeLogFrames(reader_, log, &header)) return EndingOf(reader_.result());
  return header.kind == FrameKind::kReply && header.code == operation ? Ending::kReplied
                                                                      : Ending::kBroken;
}

platform::ChildStatus HostConnection::Kill() { return child_->Kill(); }

void HostConnection::KillWhenOver(const platform::GroupMemory& groups, uint64_t limit_bytes) {
  const std::optional<uint64_t> resident = child_->GroupResidentBytes(groups);
  if (!resident.has_value() || *resident <= limit_bytes) return;
  // Set first: the call that sees the host end then knows why.
  over_memory_limit_.store(true);
  child_->KillWithoutWaiting();
}
