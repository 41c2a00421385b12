// Runs method calls one at a time on one thread of its own, with a large
// stack (8 MiB), for callers that wait for their own call. Run may be called
// from any number of threads at once: each call waits for its own task, and
// tasks start in the order they arrived.
//
// Providers loaded into the server, and the registry and adapters around
// them, rely on calls never overlapping and always coming from the same
// thread: providers may keep per-thread state. (Calls that may run side by
// side need no executor: the threads of their connections run them.)
#pragma once

#include <cstddef>

#include "rpc/worker_pool.h"

class CallExecutor {
 public:
  static constexpr std::size_t kStackBytes = 8 << 20;

  // Starts the thread. Throws std::system_error when it cannot be started.
  CallExecutor();
  // Finishes the tasks already waiting, then ends the thread.
  ~CallExecutor() = default;

  CallExecutor(const CallExecutor&) = delete;
  CallExecutor& operator=(const CallExecutor&) = delete;

  // Runs task() on the executor thread and returns when it has finished; an
  // exception it throws is thrown again here, in the caller's thread.
  template <typename Task>
  void Run(Task& task) {
    RunErased([](void* erased) { (*static_cast<Task*>(erased))(); }, &task);
  }

 private:
  void RunErased(void (*invoke)(void*), void* task);

  WorkerPool thread_;
};
