// Threads that run posted tasks (see worker_pool.h).
#include "rpc/worker_pool.h"

// Threads share one locked queue: Post appends under the mutex and wakes one waiter, and Loop
// takes tasks from the front and runs each unlocked, so a task may itself call Post. Stopping sets
// a flag, wakes every thread and joins them.
WorkerPool::WorkerPool(std::size_t threads, std::size_t stack_bytes) {
  try {
    for (std::size_t i = 0; i < threads; ++i) {
      threads_.push_back(std::make_unique<StackThread>(stack_bytes, [this] { Loop(); }));
    }
  } catch (...) {
    // A throwing constructor runs no destructor, so threads already started are joined here.
    StopThreads();
    throw;
  }
}

WorkerPool::~WorkerPool() { StopThreads(); }

void WorkerPool::StopThreads() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  threads_.clear();  // each joins
}

void WorkerPool::Post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(task));
  }
  work_ready_.notify_one();
}

void WorkerPool::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, nothing left
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
}
