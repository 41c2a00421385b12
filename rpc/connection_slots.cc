/*
 * Keeps the count of held connections, in total and by peer, within its limits by cutting one
 * connection whenever a new one passes a limit. A cut connection stops counting at once but stays
 * listed until its owner calls Close, which then does not count it out a second time. One mutex
 * guards the table and the state inside the slots.
 */
#include "rpc/connection_slots.h"

#include <algorithm>

void ConnectionSlots::Open(Slot* slot, Clock::time_point now) {
  const std::lock_guard<std::mutex> lock(mutex_);
  open_.push_back(slot);
  slot->progress_ = now;
  slot->held_ = true;
  ++held_;
  // The new connection is counted first, so each limit is passed by one at most and a single cut
  // restores it. A cut for the peer's share also lowers the total, hence the else.
  if (++by_peer_[slot->peer_] > peer_share_) {
    CutStalledLongest(slot->peer_, slot);
  } else if (held_ > slots_) {
    CutStalledLongest(std::string(), slot);
  }
}

void ConnectionSlots::Close(Slot* slot) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto found = std::find(open_.begin(), open_.end(), slot);
  if (found == open_.end()) return;
  *found = open_.back();
  open_.pop_back();
  if (slot->held_) Unhold(slot);
}

void ConnectionSlots::Progress(Slot* slot, Clock::time_point now) {
  const std::lock_guard<std::mutex> lock(mutex_);
  slot->progress_ = now;
}

void ConnectionSlots::SetRunning(Slot* slot, bool running, Clock::time_point now) {
  const std::lock_guard<std::mutex> lock(mutex_);
  slot->running_ = running;
  slot->progress_ = now;
}

std::size_t ConnectionSlots::held() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return held_;
}

std::size_t ConnectionSlots::held_by(const std::string& peer) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto found = by_peer_.find(peer);
  return found == by_peer_.end() ? 0 : found->second;
}

void ConnectionSlots::CutStalledLongest(const std::string& peer, Slot* spared) {
  Slot* stalled = nullptr;
  for (Slot* candidate : open_) {
    if (candidate == spared || !candidate->held_ || candidate->running_) continue;
    if (!peer.empty() && candidate->peer_ != peer) continue;
    if (stalled == nullptr || candidate->progress_ < stalled->progress_) stalled = candidate;
  }
  Cut(stalled != nullptr ? stalled : spared);
}

void ConnectionSlots::Cut(Slot* slot) {
  Unhold(slot);
  // Runs with mutex_ held, so the callback must not call back into this table: the mutex is not
  // recursive.
  slot->cut_();
}

void ConnectionSlots::Unhold(Slot* slot) {
  slot->held_ = false;
  --held_;
  // Erased at zero, so the map holds only peers with a connection and does not grow with every
  // peer ever seen.
  if (--by_peer_[slot->peer_] == 0) by_peer_.erase(slot->peer_);
}
