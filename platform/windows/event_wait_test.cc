/*
 * Exercises WakeChannel over real sockets, once woken by another thread and once waiting beside a
 * socket that receives data. The short timeouts show that nothing is pending; the 20-second ones
 * are only upper limits, since the wait returns as soon as something arrives.
 */
#include "platform/event_wait.h"

#include <gtest/gtest.h>
#include <winsock2.h>

#include <chrono>
#include <thread>

#include "platform/windows/winsock.h"

namespace {

using namespace std::chrono_literals;

TEST(WakeChannelTest, AWakeFromAnotherThreadEndsTheWaitUntilCleared) {
  WakeChannel channel;
  ASSERT_TRUE(channel.Ready());
  EXPECT_EQ(channel.Wait(-1, 50), WakeChannel::WaitResult::kTimedOut);
  std::thread waker([&channel] {
    std::this_thread::sleep_for(100ms);
    channel.Wake();
    channel.Wake();
  });
  EXPECT_EQ(channel.Wait(-1, 20000), WakeChannel::WaitResult::kWoken);
  waker.join();
  // Pending until cleared, however often it came.
  EXPECT_EQ(channel.Wait(-1, 0), WakeChannel::WaitResult::kWoken);
  // Takes the bytes of both wakes, as Clear reads until nothing is left.
  channel.Clear();
  EXPECT_EQ(channel.Wait(-1, 50), WakeChannel::WaitResult::kTimedOut);
}

TEST(WakeChannelTest, AReadableHandleEndsTheWait) {
  WakeChannel channel;
  SOCKET ours = INVALID_SOCKET;
  SOCKET theirs = INVALID_SOCKET;
  ASSERT_TRUE(platform::OpenLoopbackPair(&ours, &theirs));
  EXPECT_EQ(channel.Wait(static_cast<int>(ours), 50), WakeChannel::WaitResult::kTimedOut);
  ASSERT_EQ(send(theirs, "x", 1, 0), 1);
  EXPECT_EQ(channel.Wait(static_cast<int>(ours), 20000), WakeChannel::WaitResult::kHandleReady);
  closesocket(ours);
  closesocket(theirs);
}

}  // namespace
