// The executor thread for method calls (see call_executor.h): a pool of one,
// and a caller that waits for its own task.
#include "rpc/call_executor.h"

#include <condition_variable>
#include <exception>
#include <mutex>

CallExecutor::CallExecutor() : thread_(1, kStackBytes) {}

void CallExecutor::RunErased(void (*invoke)(void*), void* task) {
  // Each call waits on its own condition: a finished task wakes its caller
  // alone, not every caller waiting behind it. The task notifies while it
  // holds the mutex, so the caller cannot return (and end these locals)
  // before the notification is done.
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::exception_ptr error;
  thread_.Post([&] {
    try {
      invoke(task);
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    finished.notify_one();
  });
  std::unique_lock<std::mutex> lock(mutex);
  finished.wait(lock, [&done] { return done; });
  if (error) std::rethrow_exception(error);
}
