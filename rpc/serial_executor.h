// Runs tasks one at a time on a thread of its own with a large stack (8 MiB).
// The method objects behind the tasks are not safe for overlapping calls,
// and providers may keep per-thread state: one executor thread gives every
// call the same thread and never two at once. Run may be called from any
// number of threads at once: each call waits for its own task, tasks run in
// the order they arrived.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>

#include "rpc/worker_pool.h"

class SerialExecutor {
 public:
  static constexpr std::size_t kStackBytes = 8 << 20;

  SerialExecutor();
  // Finishes the tasks already waiting, then ends the thread.
  ~SerialExecutor() = default;

  SerialExecutor(const SerialExecutor&) = delete;
  SerialExecutor& operator=(const SerialExecutor&) = delete;

  // Runs task() on the executor thread and returns when it has finished; an
  // exception it throws is thrown again here, in the caller's thread.
  template <typename Task>
  void Run(Task& task) {
    RunErased([](void* erased) { (*static_cast<Task*>(erased))(); }, &task);
  }

 private:
  void RunErased(void (*invoke)(void*), void* task);

  std::mutex mutex_;                  // guards each job's completion
  std::condition_variable finished_;  // a job has completed
  WorkerPool thread_;                 // one thread; last: it uses the members above
};
