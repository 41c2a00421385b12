#include "rpc/body_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kMiB = 1u << 20;
// Longer than any wait the tests make for a body that must not be admitted.
constexpr auto kPatience = 60s;

// Starts `wait` (a Take or Grow) on a thread of its own; the future tells
// what it returned.
template <typename Wait>
std::future<bool> Later(Wait wait) {
  return std::async(std::launch::async, std::move(wait));
}

BodyBudget::GiveUp Flag(const std::atomic<bool>& flag) {
  return [&flag] { return flag.load(); };
}

TEST(BodyBudgetTest, BodiesWaitUntilTheyFitOrNoneIsHeld) {
  BodyBudget budget(32 * kMiB, kPatience);
  const std::atomic<bool> stop{false};
  BodyBudget::Share first;
  BodyBudget::Share second;
  ASSERT_TRUE(budget.Take(20 * kMiB, Flag(stop), &first));
  ASSERT_TRUE(budget.Take(12 * kMiB, Flag(stop), &second));  // exactly fills the budget

  BodyBudget::Share third;
  std::future<bool> waiting = Later([&] { return budget.Take(1 * kMiB, Flag(stop), &third); });
  EXPECT_EQ(waiting.wait_for(300ms), std::future_status::timeout);
  second.Release();
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(waiting.get());

  // Larger than the whole budget: admitted once nothing else is held.
  BodyBudget::Share huge;
  std::future<bool> huge_waiting = Later([&] { return budget.Take(60 * kMiB, Flag(stop), &huge); });
  first.Release();
  EXPECT_EQ(huge_waiting.wait_for(300ms), std::future_status::timeout);
  third = BodyBudget::Share();  // a share given back by being replaced
  ASSERT_EQ(huge_waiting.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(huge_waiting.get());
}

TEST(BodyBudgetTest, AWaitingBodyGivesUpWhenAskedTo) {
  BodyBudget budget(32 * kMiB, kPatience);
  std::atomic<bool> stop{false};
  BodyBudget::Share held;
  ASSERT_TRUE(budget.Take(30 * kMiB, Flag(stop), &held));
  BodyBudget::Share waiting_share;
  std::future<bool> waiting =
      Later([&] { return budget.Take(30 * kMiB, Flag(stop), &waiting_share); });
  EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
  stop.store(true);  // as a signal handler would: no notification
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(waiting.get());
  EXPECT_EQ(waiting_share.bytes(), 0u);

  // The stopped body took no room: once the first is given back, a new one fits.
  held.Release();
  const std::atomic<bool> running{false};
  BodyBudget::Share after;
  EXPECT_TRUE(budget.Take(32 * kMiB, Flag(running), &after));
}

// Chunked bodies grow their shares as their bytes come. The longest admitted
// always grows, so two that wait for each other cannot stall for ever.
TEST(BodyBudgetTest, GrowingBodiesFitOrGrowWhenLongestAdmitted) {
  BodyBudget budget(32 * kMiB, kPatience);
  const std::atomic<bool> stop{false};
  BodyBudget::Share older;
  BodyBudget::Share younger;
  ASSERT_TRUE(budget.Grow(2 * kMiB, Flag(stop), &older));  // an empty share is taken
  ASSERT_TRUE(budget.Grow(2 * kMiB, Flag(stop), &younger));
  ASSERT_TRUE(budget.Grow(16 * kMiB, Flag(stop), &younger));  // fits: 18 of 32
  EXPECT_EQ(younger.bytes(), 16 * kMiB);

  // Past the budget: the younger waits, the older grows all the same.
  std::future<bool> waiting = Later([&] { return budget.Grow(32 * kMiB, Flag(stop), &younger); });
  EXPECT_EQ(waiting.wait_for(300ms), std::future_status::timeout);
  EXPECT_TRUE(budget.Grow(64 * kMiB, Flag(stop), &older));
  EXPECT_EQ(older.bytes(), 64 * kMiB);
  EXPECT_TRUE(budget.Grow(8 * kMiB, Flag(stop), &older));  // never shrinks
  EXPECT_EQ(older.bytes(), 64 * kMiB);
  EXPECT_EQ(waiting.wait_for(300ms), std::future_status::timeout);

  // The older is done: the younger is the longest admitted now.
  older.Release();
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(waiting.get());
  EXPECT_EQ(younger.bytes(), 32 * kMiB);
}

// A body waits while the room moves, and gives up once it has stood still
// for the patience: the calls that hold it are stuck.
TEST(BodyBudgetTest, AWaitGivesUpWhenNoRoomIsGivenBackForThePatience) {
  constexpr auto kShortPatience = 3s;
  BodyBudget budget(32 * kMiB, kShortPatience);
  const std::atomic<bool> stop{false};
  BodyBudget::Share stuck;
  ASSERT_TRUE(budget.Take(30 * kMiB, Flag(stop), &stuck));
  BodyBudget::Share moving;
  ASSERT_TRUE(budget.Take(2 * kMiB, Flag(stop), &moving));

  BodyBudget::Share waiting_share;
  const auto began = std::chrono::steady_clock::now();
  std::future<bool> waiting =
      Later([&] { return budget.Take(4 * kMiB, Flag(stop), &waiting_share); });
  // Room given back and taken again, three times, each well within the
  // patience: the wait goes on past the patience.
  for (int round = 0; round < 3; ++round) {
    std::this_thread::sleep_for(kShortPatience / 3);
    moving.Release();
    ASSERT_TRUE(budget.Take(2 * kMiB, Flag(stop), &moving));
  }
  EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout);
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(waiting.get());
  EXPECT_GE(std::chrono::steady_clock::now() - began, kShortPatience * 4 / 3);
  EXPECT_EQ(waiting_share.bytes(), 0u);
}

}  // namespace
