#include "rpc/body_budget.h"

#include <algorithm>

#include "platform/free_memory.h"

namespace {

constexpr std::chrono::milliseconds kGiveUpCheckPause{100};

}  // namespace

BodyBudget::Share& BodyBudget::Share::operator=(Share&& other) noexcept {
  if (this != &other) {
    Release();
    budget_ = other.budget_;
    bytes_ = other.bytes_;
    ticket_ = other.ticket_;
    other.budget_ = nullptr;
    other.bytes_ = 0;
    other.ticket_ = 0;
  }
  return *this;
}

void BodyBudget::Share::Release() {
  if (budget_ != nullptr) budget_->Give(*this);
  budget_ = nullptr;
  bytes_ = 0;
  ticket_ = 0;
}

bool BodyBudget::WaitUntil(std::unique_lock<std::mutex>& lock, const std::function<bool()>& fits,
                           const GiveUp& give_up) {
  const Clock::time_point began = Clock::now();
  ++waiting_bodies_;
  bool admitted = false;
  for (;;) {
    if (fits()) {
      admitted = true;
      break;
    }
    if (give_up() || Clock::now() >= std::max(began, last_given_) + patience_) break;
    given_.wait_for(lock, kGiveUpCheckPause);
  }
  --waiting_bodies_;
  return admitted;
}

bool BodyBudget::Take(std::size_t bytes, const GiveUp& give_up, Share* share) {
  share->Release();
  std::unique_lock<std::mutex> lock(mutex_);
  const auto fits = [&] { return admitted_.empty() || admitted_bytes_ + bytes <= budget_bytes_; };
  if (!WaitUntil(lock, fits, give_up)) return false;
  admitted_bytes_ += bytes;
  share->budget_ = this;
  share->bytes_ = bytes;
  share->ticket_ = next_ticket_++;
  admitted_.insert(share->ticket_);
  return true;
}

bool BodyBudget::Grow(std::size_t bytes, const GiveUp& give_up, Share* share) {
  if (share->budget_ == nullptr) return Take(bytes, give_up, share);
  if (bytes <= share->bytes_) return true;
  std::unique_lock<std::mutex> lock(mutex_);
  const std::size_t growth = bytes - share->bytes_;
  const auto fits = [&] {
    return *admitted_.begin() == share->ticket_ || admitted_bytes_ + growth <= budget_bytes_;
  };
  if (!WaitUntil(lock, fits, give_up)) return false;
  admitted_bytes_ += growth;
  share->bytes_ = bytes;
  return true;
}

void BodyBudget::Give(const Share& share) {
  bool others_wait = false;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    admitted_bytes_ -= share.bytes_;
    admitted_.erase(share.ticket_);
    last_given_ = Clock::now();
    others_wait = waiting_bodies_ != 0;
  }
  // The next body is received on its own connection's thread, whose
  // allocator cannot reuse what this call's thread just freed: given back
  // first, the two are never held at once. A client that sends its large
  // calls one after another on one connection keeps its room for reuse.
  if (others_wait) platform::ReturnFreeMemoryToSystem();
  given_.notify_all();
}
