// Executor threads for method calls (see call_executor.h): a worker pool, and
// a caller that waits for its own task.
#include "rpc/call_executor.h"

CallExecutor::CallExecutor(std::size_t threads) : threads_(threads, kStackBytes) {}

void CallExecutor::RunErased(void (*invoke)(void*), void* task) {
  bool done = false;
  std::exception_ptr error;
  threads_.Post([&] {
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
