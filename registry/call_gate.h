// CallGate: lets at most a fixed number of calls into one provider at once;
// a call beyond that waits until one inside leaves. With room for one, calls
// pass one after another. Locking of the registry as a whole:
// registry/sign_wrapper.h.
#pragma once

#include <condition_variable>
#include <cstdint>

#include "util/thread_safety.h"

class CallGate {
 public:
  // `capacity` is at least 1.
  explicit CallGate(uint32_t capacity);

  CallGate(const CallGate&) = delete;
  CallGate& operator=(const CallGate&) = delete;

  // Waits until there is room, then takes one place.
  void Enter() EXCLUDES(mutex_);
  // Gives back a place taken by Enter.
  void Leave() EXCLUDES(mutex_);

  uint32_t capacity() const { return capacity_; }
  // How many calls hold a place now.
  uint32_t inside() EXCLUDES(mutex_);

 private:
  const uint32_t capacity_;
  Mutex mutex_;
  std::condition_variable_any room_;
  uint32_t inside_ GUARDED_BY(mutex_) = 0;
};
