#include "rpc/body_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kMiB = 1u << 20;

// Starts Take on a thread of its own; the future tells what it returned.
std::future<bool> TakeLater(BodyBudget& budget, std::size_t bytes, const std::atomic<bool>& stop,
                            BodyBudget::Share* share) {
  return std::async(std::launch::async,
                    [&budget, bytes, &stop, share] { return budget.Take(bytes, stop, share); });
}

TEST(BodyBudgetTest, BodiesWaitUntilTheyFitOrNoneIsHeld) {
  BodyBudget budget(32 * kMiB);
  const std::atomic<bool> stop{false};
  BodyBudget::Share first;
  BodyBudget::Share second;
  ASSERT_TRUE(budget.Take(20 * kMiB, stop, &first));
  ASSERT_TRUE(budget.Take(12 * kMiB, stop, &second));  // exactly fills the budget

  BodyBudget::Share third;
  std::future<bool> waiting = TakeLater(budget, 1 * kMiB, stop, &third);
  EXPECT_EQ(waiting.wait_for(300ms), std::future_status::timeout);
  second.Release();
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(waiting.get());

  // Larger than the whole budget: admitted once nothing else is held.
  BodyBudget::Share huge;
  std::future<bool> huge_waiting = TakeLater(budget, 60 * kMiB, stop, &huge);
  first.Release();
  EXPECT_EQ(huge_waiting.wait_for(300ms), std::future_status::timeout);
  third = BodyBudget::Share();  // a share given back by being replaced
  ASSERT_EQ(huge_waiting.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(huge_waiting.get());
}

TEST(BodyBudgetTest, AWaitingBodyGivesUpWhenTheServerStops) {
  BodyBudget budget(32 * kMiB);
  std::atomic<bool> stop{false};
  BodyBudget::Share held;
  ASSERT_TRUE(budget.Take(30 * kMiB, stop, &held));
  BodyBudget::Share waiting_share;
  std::future<bool> waiting = TakeLater(budget, 30 * kMiB, stop, &waiting_share);
  EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
  stop.store(true);  // as a signal handler would: no notification
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(waiting.get());

  // The stopped body took no room: once the first is given back, a new one fits.
  held.Release();
  const std::atomic<bool> running{false};
  BodyBudget::Share after;
  EXPECT_TRUE(budget.Take(32 * kMiB, running, &after));
}

}  // namespace
