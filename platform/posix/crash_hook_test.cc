// ThreadCrashStack and the stacks StackThread gives its threads, seen through
// sigaltstack. (tests/crash_dump_test.cc crashes child processes to show the
// records these stacks make possible.)
#include "platform/crash_hook.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstddef>
#include <latch>

#include "platform/stack_thread.h"

namespace {

stack_t CurrentSignalStack() {
  stack_t current = {};
  EXPECT_EQ(sigaltstack(nullptr, &current), 0);
  return current;
}

// Large enough for the handler to write a record, backtrace included.
constexpr size_t kMinimumHandlerStack = 64 * 1024;

TEST(ThreadCrashStackTest, GivesTheThreadAStackAndRestoresThePreviousOne) {
  const stack_t before = CurrentSignalStack();
  {
    const platform::ThreadCrashStack crash_stack;
    const stack_t during = CurrentSignalStack();
    EXPECT_EQ(during.ss_flags, 0) << "enabled and not in use";
    EXPECT_GE(during.ss_size, kMinimumHandlerStack);
    EXPECT_NE(during.ss_sp, before.ss_sp);
  }
  const stack_t after = CurrentSignalStack();
  EXPECT_EQ(after.ss_sp, before.ss_sp);
  EXPECT_EQ(after.ss_size, before.ss_size);
  EXPECT_EQ(after.ss_flags, before.ss_flags);
}

TEST(ThreadCrashStackTest, EveryStackThreadHasAStackOfItsOwn) {
  constexpr size_t kThreadStack = 256 * 1024;
  stack_t first = {};
  stack_t second = {};
  // Both threads look while both are alive, so neither stack can be the
  // other's memory again.
  std::latch both_looked(2);
  auto look = [&both_looked](stack_t* seen) {
    *seen = CurrentSignalStack();
    both_looked.arrive_and_wait();
  };
  {
    StackThread one(kThreadStack, [&] { look(&first); });
    StackThread two(kThreadStack, [&] { look(&second); });
  }
  for (const stack_t& seen : {first, second}) {
    EXPECT_EQ(seen.ss_flags, 0);
    EXPECT_GE(seen.ss_size, kMinimumHandlerStack);
  }
  // Each fault needs a stack of its own: two threads never share one.
  EXPECT_NE(first.ss_sp, second.ss_sp);
}

}  // namespace
