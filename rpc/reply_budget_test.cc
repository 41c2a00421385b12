#include "rpc/reply_budget.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = ReplyBudget::Clock;

constexpr std::size_t kKiB = 1u << 10;
constexpr std::size_t kMiB = 1u << 20;

// Replies whose cut only records which of them was cut.
struct Replies {
  explicit Replies(std::size_t count) : entries(count) {}

  std::function<void()> CutOf(int index) {
    return [this, index] { cut.push_back(index); };
  }

  std::vector<ReplyBudget::Entry> entries;
  std::vector<int> cut;
};

TEST(ReplyBudgetTest, RepliesWithinTheAllowanceAreNotCounted) {
  ReplyBudget budget(64 * kKiB, 1 * kMiB);
  Replies replies(40);
  const Clock::time_point now{};
  for (int i = 0; i < 40; ++i) budget.Admit(&replies.entries[i], 64 * kKiB, replies.CutOf(i), now);
  EXPECT_EQ(budget.counted_bytes(), 0u);
  EXPECT_TRUE(replies.cut.empty());
}

// The replies whose clients took nothing for the longest make room, and a
// client that reads keeps its reply.
TEST(ReplyBudgetTest, AReplyThatDoesNotFitCutsTheLongestStalledFirst) {
  ReplyBudget budget(64 * kKiB, 4 * kMiB);
  Replies replies(6);
  const Clock::time_point start{};
  for (int i = 0; i < 4; ++i) {
    budget.Admit(&replies.entries[i], 1 * kMiB, replies.CutOf(i), start + i * 1s);
  }
  EXPECT_EQ(budget.counted_bytes(), 4 * kMiB);
  budget.Taken(&replies.entries[0], start + 10s);  // its client reads
  budget.Admit(&replies.entries[4], 2 * kMiB, replies.CutOf(4), start + 11s);
  EXPECT_EQ(replies.cut, (std::vector<int>{1, 2}));
  EXPECT_EQ(budget.counted_bytes(), 4 * kMiB);

  // A cut reply is uncounted at once; giving it back later changes nothing.
  replies.entries[1].Release();
  EXPECT_EQ(budget.counted_bytes(), 4 * kMiB);
  replies.entries[3].Release();  // written out
  EXPECT_EQ(budget.counted_bytes(), 3 * kMiB);
}

TEST(ReplyBudgetTest, AReplyLargerThanTheBudgetGoesOutAlone) {
  ReplyBudget budget(64 * kKiB, 4 * kMiB);
  Replies replies(3);
  const Clock::time_point now{};
  budget.Admit(&replies.entries[0], 1 * kMiB, replies.CutOf(0), now);
  budget.Admit(&replies.entries[1], 40 * kMiB, replies.CutOf(1), now + 1s);
  EXPECT_EQ(replies.cut, (std::vector<int>{0}));
  EXPECT_EQ(budget.counted_bytes(), 40 * kMiB);
  replies.entries[1].Release();
  EXPECT_EQ(budget.counted_bytes(), 0u);
}

TEST(ReplyBudgetTest, AnEntryGivesItsRoomBackWhenDestroyed) {
  ReplyBudget budget(64 * kKiB, 4 * kMiB);
  {
    ReplyBudget::Entry entry;
    budget.Admit(
        &entry, 3 * kMiB, [] { FAIL() << "cut"; }, Clock::time_point{});
    EXPECT_EQ(budget.counted_bytes(), 3 * kMiB);
  }
  EXPECT_EQ(budget.counted_bytes(), 0u);
}

}  // namespace
