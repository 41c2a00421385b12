// Deadline's arithmetic, shared by both systems' transfers; the transfers
// are tested per system (platform/posix/socket_transfer_test.cc,
// platform/windows/socket_transfer_test.cc).
#include "platform/socket_transfer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>

namespace {

using std::chrono::milliseconds;

TEST(DeadlinePollTimeoutTest, NeverWaitsForever) {
  EXPECT_EQ(platform::Deadline::Never().PollTimeout(), -1);
}

TEST(DeadlinePollTimeoutTest, APassedDeadlineLeavesNothing) {
  EXPECT_EQ(platform::Deadline::After(milliseconds(0)).PollTimeout(), 0);
  EXPECT_EQ(platform::Deadline::After(milliseconds(-5000)).PollTimeout(), 0);
  EXPECT_EQ(platform::Deadline::FinalAfter(milliseconds(-1)).PollTimeout(), 0);
}

TEST(DeadlinePollTimeoutTest, WaitsAtLeastUntilTheDeadline) {
  // Rounded up: never less than what is left, and at most a millisecond
  // more than was asked for, however slow the machine.
  const int timeout = platform::Deadline::After(milliseconds(60'000)).PollTimeout();
  EXPECT_GT(timeout, 0);
  EXPECT_LE(timeout, 60'001);
  EXPECT_GT(timeout, 50'000) << "most of a minute is left";
}

TEST(DeadlinePollTimeoutTest, AFarDeadlineIsCutToThePollCallsRange) {
  const platform::Deadline far{std::chrono::steady_clock::now() + std::chrono::hours(24 * 365)};
  EXPECT_EQ(far.PollTimeout(), INT_MAX);
}

}  // namespace
