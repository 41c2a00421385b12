// Runs method calls on threads of its own, each with a large stack (8 MiB),
// for callers that wait for their own call. Run may be called from any number
// of threads at once: each call waits for its own task, and tasks start in
// the order they arrived.
//
// With one thread (serial) it runs one task at a time, always on the same
// thread: providers loaded into the server, and the registry and adapters
// around them, rely on that, and providers may keep per-thread state.
// With more threads (parallel) as many tasks run side by side; the method
// objects must then do their own locking (the handlers lock the registry and
// each adapter). A task that waits keeps its thread: give a parallel executor
// at least as many threads as there are callers, so that no task ever waits
// for a thread behind another task that is blocked.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>

#include "rpc/worker_pool.h"

class CallExecutor {
 public:
  static constexpr std::size_t kStackBytes = 8 << 20;

  // Starts `threads` threads (1: serial). Throws std::system_error when one
  // cannot be started.
  explicit CallExecutor(std::size_t threads);
  // Finishes the tasks already waiting, then ends the threads.
  ~CallExecutor() = default;

  CallExecutor(const CallExecutor&) = delete;
  CallExecutor& operator=(const CallExecutor&) = delete;

  // Runs task() on an executor thread and returns when it has finished; an
  // exception it throws is thrown again here, in the caller's thread.
  template <typename Task>
  void Run(Task& task) {
    RunErased([](void* erased) { (*static_cast<Task*>(erased))(); }, &task);
  }

 private:
  void RunErased(void (*invoke)(void*), void* task);

  std::mutex mutex_;                  // guards each job's completion
  std::condition_variable finished_;  // a job has completed
  WorkerPool threads_;                // last: they use the members above
};
