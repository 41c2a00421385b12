#include "rpc/body_budget.h"

#include <chrono>

#include "platform/free_memory.h"

namespace {

constexpr std::chrono::milliseconds kStopCheckPause{100};

}  // namespace

BodyBudget::Share& BodyBudget::Share::operator=(Share&& other) noexcept {
  if (this != &other) {
    Release();
    budget_ = other.budget_;
    bytes_ = other.bytes_;
    other.budget_ = nullptr;
    other.bytes_ = 0;
  }
  return *this;
}

void BodyBudget::Share::Release() {
  if (budget_ != nullptr) budget_->Give(bytes_);
  budget_ = nullptr;
  bytes_ = 0;
}

bool BodyBudget::Take(std::size_t bytes, const std::atomic<bool>& stop, Share* share) {
  share->Release();
  std::unique_lock<std::mutex> lock(mutex_);
  ++waiting_bodies_;
  while (admitted_bodies_ != 0 && admitted_bytes_ + bytes > budget_bytes_ && !stop.load()) {
    given_.wait_for(lock, kStopCheckPause);
  }
  --waiting_bodies_;
  if (stop.load()) return false;
  admitted_bytes_ += bytes;
  ++admitted_bodies_;
  share->budget_ = this;
  share->bytes_ = bytes;
  return true;
}

void BodyBudget::Give(std::size_t bytes) {
  bool others_wait = false;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    admitted_bytes_ -= bytes;
    --admitted_bodies_;
    others_wait = waiting_bodies_ != 0;
  }
  // The next body is received on its own connection's thread, whose
  // allocator cannot reuse what this call's thread just freed: given back
  // first, the two are never held at once. A client that sends its large
  // calls one after another on one connection keeps its room for reuse.
  if (others_wait) platform::ReturnFreeMemoryToSystem();
  given_.notify_all();
}
