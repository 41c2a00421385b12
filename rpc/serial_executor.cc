// One executor thread for all method calls (see serial_executor.h): a worker
// pool of one thread, and a caller that waits for its own task.
#include "rpc/serial_executor.h"

SerialExecutor::SerialExecutor() : thread_(1, kStackBytes) {}

void SerialExecutor::RunErased(void (*invoke)(void*), void* task) {
  bool done = false;
  std::exception_ptr error;
  thread_.Post([&] {
    try {
      invoke(task);
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    done = true;
    finished_.notify_all();
  });
  std::unique_lock<std::mutex> lock(mutex_);
  finished_.wait(lock, [&done] { return done; });
  if (error) std::rethrow_exception(error);
}
