#include "rpc/call_executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/thread_test_support.h"

namespace {

TEST(CallExecutorTest, SerialRunsTasksOneAtATimeOnItsOwnThread) {
  CallExecutor executor(1);
  std::atomic<int> inside{0};
  std::atomic<int> most_inside{0};
  std::atomic<int> completed{0};
  std::mutex ids_mutex;
  std::set<std::thread::id> task_threads;
  std::set<std::thread::id> caller_threads;

  auto task = [&] {
    const int now = ++inside;
    int most = most_inside.load();
    while (now > most && !most_inside.compare_exchange_weak(most, now)) {
    }
    {
      std::lock_guard<std::mutex> lock(ids_mutex);
      task_threads.insert(std::this_thread::get_id());
    }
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

// The first task can finish only once the second has started, and the second
// is handed in only while the first runs: on a serial executor the first
// would wait out its patience and fail.
TEST(CallExecutorTest, ParallelRunsTasksSideBySide) {
  CallExecutor executor(2);
  Latch first_started;
  Latch second_started;
  bool first_saw_second = false;
  std::thread::id first_thread;
  std::thread::id second_thread;
  auto first = [&] {
    first_thread = std::this_thread::get_id();
    first_started.Open();
    first_saw_second = second_started.Wait();
  };
  auto second = [&] {
    second_thread = std::this_thread::get_id();
    second_started.Open();
  };
  std::thread caller([&] { executor.Run(first); });
  EXPECT_TRUE(first_started.Wait());
  executor.Run(second);
  caller.join();
  EXPECT_TRUE(first_saw_second);
  EXPECT_NE(first_thread, second_thread);
}

TEST(CallExecutorTest, ExceptionsReachTheCallerAndTheExecutorGoesOn) {
  for (const std::size_t threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    CallExecutor executor(threads);
    auto failing = [] { throw std::runtime_error("task failed"); };
    EXPECT_THROW(executor.Run(failing), std::runtime_error);
    bool ran = false;
    auto after = [&ran] { ran = true; };
    executor.Run(after);
    EXPECT_TRUE(ran);
  }
}

// Providers may need deep stacks: a task can use most of 8 MiB, in both
// modes.
TEST(CallExecutorTest, TasksHaveALargeStack) {
  for (const std::size_t threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    CallExecutor executor(threads);
    auto deep = [] {
      volatile char block[6 << 20];
      block[0] = 1;
      block[sizeof block - 1] = 1;
    };
    executor.Run(deep);  // a stack too small ends the test with a crash
  }
}

}  // namespace
