#include "rpc/reply_budget.h"

#include <algorithm>

void ReplyBudget::Entry::Release() {
  if (owner_ == nullptr) return;
  const std::lock_guard<std::mutex> lock(owner_->mutex_);
  // A cut entry was uncounted already, under the same lock.
  if (counted_) owner_->Uncount(this);
}

void ReplyBudget::Admit(Entry* entry, std::size_t bytes, std::function<void()> cut,
                        Clock::time_point now) {
  entry->Release();
  if (bytes <= allowance_bytes_) return;
  const std::lock_guard<std::mutex> lock(mutex_);
  while (!counted_.empty() && counted_bytes_ + bytes > budget_bytes_) {
    Entry* stalled =
        *std::min_element(counted_.begin(), counted_.end(),
                          [](const Entry* a, const Entry* b) { return a->taken_ < b->taken_; });
    Uncount(stalled);
    stalled->cut_();
  }
  entry->owner_ = this;
  entry->counted_ = true;
  entry->cut_ = std::move(cut);
  entry->bytes_ = bytes;
  entry->taken_ = now;
  counted_.push_back(entry);
  counted_bytes_ += bytes;
}

void ReplyBudget::Taken(Entry* entry, Clock::time_point now) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (entry->counted_) entry->taken_ = now;
}

std::size_t ReplyBudget::counted_bytes() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return counted_bytes_;
}

void ReplyBudget::Uncount(Entry* entry) {
  counted_.erase(std::find(counted_.begin(), counted_.end(), entry));
  counted_bytes_ -= entry->bytes_;
  entry->counted_ = false;
  entry->bytes_ = 0;
}
