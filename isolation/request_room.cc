#include "isolation/request_room.h"

RequestRoom::Held::Held(Held&& other) noexcept : room_(other.room_), bytes_(other.bytes_) {
  other.room_ = nullptr;
}

RequestRoom::Held::~Held() {
  if (room_ != nullptr) room_->Give(bytes_);
}

RequestRoom::Held RequestRoom::Take(uint64_t bytes) {
  if (bytes < kLargeRequestBytes) return Held();
  std::unique_lock<std::mutex> lock(mutex_);
  freed_.wait(lock, [&] { return taken_ == 0 || taken_ + bytes <= kLargeRequestsBudgetBytes; });
  taken_ += bytes;
  return Held(this, bytes);
}

void RequestRoom::Give(uint64_t bytes) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    taken_ -= bytes;
  }
  freed_.notify_all();
}
