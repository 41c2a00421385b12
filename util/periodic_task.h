// Runs a function again and again on a thread of its own, with a pause
// between two runs, until the object is destroyed. The destructor waits for a
// run in progress; no run starts after it. Threads: create and destroy on
// one thread; the function runs on the task's own thread only.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class StackThread;

class PeriodicTask {
 public:
  // Starts the thread. Throws std::system_error when it cannot start.
  PeriodicTask(std::chrono::milliseconds pause, std::function<void()> task);
  ~PeriodicTask();

  PeriodicTask(const PeriodicTask&) = delete;
  PeriodicTask& operator=(const PeriodicTask&) = delete;

 private:
  void Run();

  const std::chrono::milliseconds pause_;
  const std::function<void()> task_;
  std::mutex mutex_;
  std::condition_variable stop_changed_;
  bool stop_ = false;
  std::unique_ptr<StackThread> thread_;  // last: starts once the rest exists
};
