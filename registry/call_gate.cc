#include "registry/call_gate.h"

#include <algorithm>

CallGate::CallGate(uint32_t capacity) : capacity_(std::max<uint32_t>(capacity, 1)) {}

void CallGate::Enter() {
  MutexLock lock(mutex_);
  while (inside_ >= capacity_) room_.wait(mutex_);
  ++inside_;
}

void CallGate::Leave() {
  {
    MutexLock lock(mutex_);
    --inside_;
  }
  room_.notify_one();
}

uint32_t CallGate::inside() {
  MutexLock lock(mutex_);
  return inside_;
}
