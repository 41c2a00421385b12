/*
 * Drives CallExecutor from the caller's side: four threads share one executor, a task throws, and
 * a task fills most of the stack. Run returns only when its task has ended, so locals captured by
 * reference outlive the task, and the tests read what it wrote right after Run.
 */
#include "rpc/call_executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

TEST(CallExecutorTest, SerialRunsTasksOneAtATimeOnItsOwnThread) {
  CallExecutor executor;
  std::atomic<int> inside{0};
  std::atomic<int> most_inside{0};
  std::atomic<int> completed{0};
  std::mutex ids_mutex;
  std::set<std::thread::id> task_threads;
  std::set<std::thread::id> caller_threads;

  auto task = [&] {
    const int now = ++inside;
    int most = most_inside.load();
    // A failed exchange reloads `most`, so the loop ends by storing `now` or on seeing a value at
    // least as large; the maximum never drops.
    while (now > most && !most_inside.compare_exchange_weak(most, now)) {
    }
    {
      std::lock_guard<std::mutex> lock(ids_mutex);
      task_threads.insert(std::this_thread::get_id());
    }
    // Lets other threads run while this task still counts as inside, so an overlap would show in
    // most_inside.
    std::this_thread::yield();
    --inside;
    ++completed;
  };
  std::vector<std::thread> callers;
  for (int c = 0; c < 4; ++c) {
    callers.emplace_back([&] {
      {
        std::lock_guard<std::mutex> lock(ids_mutex);
        caller_threads.insert(std::this_thread::get_id());
      }
      for (int i = 0; i < 200; ++i) executor.Run(task);
    });
  }
  for (std::thread& caller : callers) caller.join();

  EXPECT_EQ(completed.load(), 800);  // Run returned only after its task
  EXPECT_EQ(most_inside.load(), 1);
  ASSERT_EQ(task_threads.size(), 1u);
  EXPECT_EQ(caller_threads.count(*task_threads.begin()), 0u);
}

TEST(CallExecutorTest, ExceptionsReachTheCallerAndTheExecutorGoesOn) {
  CallExecutor executor;
  auto failing = [] { throw std::runtime_error("task failed"); };
  EXPECT_THROW(executor.Run(failing), std::runtime_error);
  bool ran = false;
  auto after = [&ran] { ran = true; };
  executor.Run(after);
  EXPECT_TRUE(ran);
}

// Providers may need deep stacks: a task can use most of 8 MiB.
TEST(CallExecutorTest, TasksHaveALargeStack) {
  CallExecutor executor;
  auto deep = [] {
    // volatile keeps both writes, which touch the two ends of the 6 MiB block.
    volatile char block[6 << 20];
    block[0] = 1;
    block[sizeof block - 1] = 1;
  };
  executor.Run(deep);  // a stack too small ends the test with a crash
}

}  // namespace
