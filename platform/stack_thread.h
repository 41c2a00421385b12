// A joinable thread with a stack size the caller chooses, for work that must
// not depend on the system's default (which the user's limits can shrink).
// Every thread it starts holds a platform::ThreadCrashStack for its whole
// life, so a fault on it, a stack overflow included, leaves a crash record.
// The server starts its threads through StackThread for both reasons.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

class StackThread {
 public:
  // Starts `body` on a new thread whose stack holds at least `stack_bytes`.
  // Throws std::system_error when the system cannot start it. As with
  // std::thread, an exception escaping `body` ends the process.
  StackThread(std::size_t stack_bytes, std::function<void()> body);
  // Waits for the thread to end.
  ~StackThread();

  StackThread(const StackThread&) = delete;
  StackThread& operator=(const StackThread&) = delete;

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
};
