// One executor thread for all method calls (see serial_executor.h).
#include "rpc/serial_executor.h"

SerialExecutor::SerialExecutor() : thread_(kStackBytes, [this] { Loop(); }) {}

SerialExecutor::~SerialExecutor() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_one();
  // thread_ joins when destroyed, before the members it uses.
}

void SerialExecutor::RunErased(void (*invoke)(void*), void* task) {
  Job job;
  job.invoke = invoke;
  job.task = task;
  std::unique_lock<std::mutex> lock(mutex_);
  queue_.push_back(&job);
  work_ready_.notify_one();
  job.finished.wait(lock, [&job] { return job.done; });
  if (job.error) std::rethrow_exception(job.error);
}

void SerialExecutor::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, nothing left
    Job* job = queue_.front();
    queue_.pop_front();
    lock.unlock();
    try {
      job->invoke(job->task);
    } catch (...) {
      job->error = std::current_exception();
    }
    lock.lock();
    job->done = true;
    job->finished.notify_one();
  }
}
