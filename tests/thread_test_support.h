// Tools for tests of code that runs on several threads: a latch with a
// bounded wait, so a test that waits for something that never happens fails
// instead of hanging, and probes that tell whether a lock is held elsewhere.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <thread>

class Latch {
 public:
  // Long enough for any loaded machine, short enough to end a broken test.
  static constexpr std::chrono::seconds kPatience{20};

  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }

  // True when the latch is open or opens within kPatience.
  bool Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    return opened_.wait_for(lock, kPatience, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// Whether another thread could take a lock at once (and give it back). The
// probe runs on a thread of its own: a thread must not try a lock it holds.
template <typename Try>
bool FreeElsewhere(Try try_lock) {
  bool taken = false;
  std::thread([&] { taken = try_lock(); }).join();
  return taken;
}

// Whether another thread could take `lock` alone now (a mutex, or a
// shared mutex as a writer).
template <typename Lock>
bool Free(Lock& lock) {
  return FreeElsewhere([&] {
    const bool taken = lock.try_lock();
    if (taken) lock.unlock();
    return taken;
  });
}

// Whether a reader could take `lock` now.
inline bool FreeToShare(std::shared_mutex& lock) {
  return FreeElsewhere([&] {
    const bool taken = lock.try_lock_shared();
    if (taken) lock.unlock_shared();
    return taken;
  });
}
