#include "util/periodic_task.h"

#include "platform/stack_thread.h"

namespace {

// Room for small tasks, such as writing out the log.
constexpr std::size_t kStackBytes = 256 * 1024;

}  // namespace

PeriodicTask::PeriodicTask(std::chrono::milliseconds pause, std::function<void()> task)
    : pause_(pause),
      task_(std::move(task)),
      thread_(std::make_unique<StackThread>(kStackBytes, [this] { Run(); })) {}

PeriodicTask::~PeriodicTask() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  stop_changed_.notify_one();
  thread_.reset();  // waits for the thread
}

void PeriodicTask::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_changed_.wait_for(lock, pause_, [this] { return stop_; })) {
    lock.unlock();
    task_();
    lock.lock();
  }
}
