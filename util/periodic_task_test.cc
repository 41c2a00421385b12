/*
 * Checks that the task repeats and that destroying it stops it promptly.
 */
#include "util/periodic_task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using std::chrono::milliseconds;

TEST(PeriodicTaskTest, RunsAgainAndAgainUntilDestroyed) {
  std::mutex mutex;
  std::condition_variable ran;
  int runs = 0;
  {
    PeriodicTask task(milliseconds(1), [&] {
      const std::lock_guard<std::mutex> lock(mutex);
      ++runs;
      ran.notify_all();
    });
    // Declared after the task, so it is released first: the destructor waits for a run in
    // progress, which may itself be waiting for this mutex.
    std::unique_lock<std::mutex> lock(mutex);
    // Generous: the machine may be busy; only the repetition matters.
    EXPECT_TRUE(ran.wait_for(lock, std::chrono::seconds(30), [&] { return runs >= 3; }));
  }
  // Read without the lock because the task's thread has ended.
  const int runs_at_destruction = runs;
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(runs, runs_at_destruction);
}

TEST(PeriodicTaskTest, DestructionDoesNotWaitForThePause) {
  bool ran = false;
  const auto start = std::chrono::steady_clock::now();
  {
    PeriodicTask task(std::chrono::hours(1), [&] { ran = true; });
  }
  EXPECT_FALSE(ran);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(1));
}

}  // namespace
