// Runs tasks one at a time on a thread of its own with a large stack (8 MiB).
// The method objects behind the tasks are not safe for overlapping calls,
// and providers may keep per-thread state: one executor thread gives every
// call the same thread and never two at once. Run may be called from any number of threads at once: each
// call waits for its own task, tasks run in the order they arrived.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>

#include "platform/stack_thread.h"

class SerialExecutor {
 public:
  static constexpr std::size_t kStackBytes = 8 << 20;

  SerialExecutor();
  // Finishes the tasks already waiting, then ends the thread.
  ~SerialExecutor();

  SerialExecutor(const SerialExecutor&) = delete;
  SerialExecutor& operator=(const SerialExecutor&) = delete;

  // Runs task() on the executor thread and returns when it has finished; an
  // exception it throws is thrown again here, in the caller's thread.
  template <typename Task>
  void Run(Task& task) {
    RunErased([](void* erased) { (*static_cast<Task*>(erased))(); }, &task);
  }

 private:
  struct Job {
    void (*invoke)(void*) = nullptr;
    void* task = nullptr;
    bool done = false;
    std::exception_ptr error;
    std::condition_variable finished;
  };

  void RunErased(void (*invoke)(void*), void* task);
  void Loop();

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::deque<Job*> queue_;
  bool stopping_ = false;
  StackThread thread_;  // last: starts after the members above exist
};
