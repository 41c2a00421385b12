// A fixed set of threads with a stack size of our choosing that run posted
// tasks in the order they arrive, so work that needs a large stack (parsing,
// provider calls) never runs on a thread we did not size. Post may be called
// from any thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/stack_thread.h"

class WorkerPool {
 public:
  // Starts `threads` threads with `stack_bytes` of stack each. Throws
  // std::system_error when one cannot be started (none is left running).
  WorkerPool(std::size_t threads, std::size_t stack_bytes);
  // Runs the tasks still waiting, then ends the threads.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `task` for the next free thread. As with std::thread, an
  // exception escaping a task ends the process.
  void Post(std::function<void()> task);

 private:
  void Loop();
  void StopThreads();

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::unique_ptr<StackThread>> threads_;  // last: they use the members above
};
