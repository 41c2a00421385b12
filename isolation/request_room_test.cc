#include "isolation/request_room.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;

// Takes room for `bytes` on a thread of its own; taken() tells once it has.
class Taker {
 public:
  Taker(RequestRoom& room, uint64_t bytes)
      : thread_([this, &room, bytes] {
          held_.emplace(room.Take(bytes));
          taken_.store(true);
        }) {}
  ~Taker() { thread_.join(); }
  bool taken() const { return taken_.load(); }

 private:
  std::optional<RequestRoom::Held> held_;
  std::atomic<bool> taken_{false};
  std::thread thread_;  // last: starts once the rest is there
};

TEST(RequestRoomTest, SmallRequestsNeverWait) {
  RequestRoom room;
  const RequestRoom::Held large = room.Take(kLargeRequestsBudgetBytes);
  for (int i = 0; i < 100; ++i) room.Take(kLargeRequestBytes - 1);
}

TEST(RequestRoomTest, LargeRequestsShareTheBudget) {
  RequestRoom room;
  // Four of a quarter of the budget go side by side.
  const uint64_t quarter = kLargeRequestsBudgetBytes / 4;
  std::optional<RequestRoom::Held> held[4];
  for (auto& one : held) one.emplace(room.Take(quarter));
  {
    // A fifth waits until one of them leaves.
    Taker fifth(room, quarter);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(fifth.taken());
    held[0].reset();
  }
}

TEST(RequestRoomTest, ARequestOverTheBudgetGoesAloneAndMakesOthersWait) {
  RequestRoom room;
  std::optional<RequestRoom::Held> huge(room.Take(4 * kLargeRequestsBudgetBytes));
  {
    Taker next(room, 2 * kMiB);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(next.taken());
    huge.reset();
  }
  // Nothing is held any more: another huge one goes at once.
  room.Take(4 * kLargeRequestsBudgetBytes);
}

}  // namespace
