/*
 * Tests which connection ConnectionSlots cuts when a peer's share or the slots as a whole run out.
 * Each test opens slots with invented times counted from a zero time point, so nothing sleeps, and
 * then compares the recorded cuts with the held counts. A cut here closes nothing, so a count that
 * drops after one shows that the slot is given up by the cut itself, before any Close.
 */
#include "rpc/connection_slots.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = ConnectionSlots::Clock;

// Connections of named peers whose cut only records which one was cut.
class Connections {
 public:
  ConnectionSlots::Slot* Add(const std::string& peer) {
    // Read before the slot is added, so it equals the slot's position: the first Add gives 0. The
    // callback captures this, so the object must stay in place.
    const int index = static_cast<int>(slots_.size());
    return &slots_.emplace_back(peer, [this, index] { cut.push_back(index); });
  }

  std::vector<int> cut;

 private:
  std::deque<ConnectionSlots::Slot> slots_;  // stays where it is as it grows
};

TEST(ConnectionSlotsTest, APeerPastItsShareLosesItsOwnStalledLongest) {
  ConnectionSlots slots(8, 4);
  Connections connections;
  const Clock::time_point start{};
  std::vector<ConnectionSlots::Slot*> own;
  for (int i = 0; i < 4; ++i) {
    own.push_back(connections.Add("user 0"));
    slots.Open(own.back(), start + i * 1s);
  }
  ConnectionSlots::Slot* other = connections.Add("user 1000");
  slots.Open(other, start);  // another peer's is older, and spared
  // Leaves own[2], idle since 2 s, as the longest stalled: own[0] now counts from 10 s, own[1]
  // runs, and own[3] dates from 3 s.
  slots.Progress(own[0], start + 10s);
  slots.SetRunning(own[1], true, start + 1s);  // a running call is never cut
  slots.Open(connections.Add("user 0"), start + 11s);
  EXPECT_EQ(connections.cut, (std::vector<int>{2}));
  EXPECT_EQ(slots.held_by("user 0"), 4u);
  EXPECT_EQ(slots.held(), 5u);
}

TEST(ConnectionSlotsTest, WhenTheSlotsRunOutTheStalledLongestOfAnyPeerIsCut) {
  // A share as large as the total keeps the per-peer limit out of play.
  ConnectionSlots slots(3, 3);
  Connections connections;
  const Clock::time_point start{};
  for (int i = 0; i < 3; ++i)
    slots.Open(connections.Add("user " + std::to_string(i)), start + i * 1s);
  slots.Open(connections.Add("user 9"), start + 5s);
  EXPECT_EQ(connections.cut, (std::vector<int>{0}));
  EXPECT_EQ(slots.held(), 3u);
  EXPECT_EQ(slots.held_by("user 0"), 0u);
}

TEST(ConnectionSlotsTest, ANewConnectionIsCutWhenEveryOtherRuns) {
  ConnectionSlots slots(2, 2);
  Connections connections;
  const Clock::time_point start{};
  for (int i = 0; i < 2; ++i) {
    ConnectionSlots::Slot* running = connections.Add("user 0");
    slots.Open(running, start);
    slots.SetRunning(running, true, start);
  }
  slots.Open(connections.Add("user 1"), start + 1s);
  // Index 2 is the newcomer itself, the only connection not running.
  EXPECT_EQ(connections.cut, (std::vector<int>{2}));
  EXPECT_EQ(slots.held(), 2u);
}

TEST(ConnectionSlotsTest, ClosedAndCutConnectionsFreeTheirSlots) {
  ConnectionSlots slots(2, 2);
  Connections connections;
  const Clock::time_point start{};
  ConnectionSlots::Slot* first = connections.Add("user 0");
  ConnectionSlots::Slot* second = connections.Add("user 0");
  slots.Open(first, start);
  slots.Open(second, start + 1s);
  ConnectionSlots::Slot* third = connections.Add("user 0");
  slots.Open(third, start + 2s);  // cuts the first
  ASSERT_EQ(connections.cut, (std::vector<int>{0}));
  slots.Close(first);  // its thread closes it: nothing more to give back
  // Second and third remain; counting the first's release twice would give 1.
  EXPECT_EQ(slots.held(), 2u);
  slots.Close(second);
  EXPECT_EQ(slots.held(), 1u);
  slots.Open(connections.Add("user 0"), start + 3s);
  EXPECT_EQ(connections.cut.size(), 1u);
  EXPECT_EQ(slots.held_by("user 0"), 2u);
}

}  // namespace
