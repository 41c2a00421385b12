/*
 * Checks the deadline arithmetic of BodyPace without sleeping: every instant is a fixed offset
 * from a zero time point, so no clock is read and the results cannot vary with the machine's load.
 */
#include "rpc/body_pace.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Clock = BodyPace::Clock;

TEST(BodyPaceTest, ABodyHasTheTimeOutPlusASecondPerMebibyteReceived) {
  const Clock::time_point start{};
  const BodyPace pace(start, 15s);
  struct Case {
    std::size_t received;
    Clock::duration at;
    Clock::duration left;
  } const cases[] = {
      {0, 0s, 15s},                              // headers just in
      {0, 14s, 1s},                              // a trickle earns nothing
      {0, 16s, -1s},                             // late
      {kMinBodyBytesPerSecond * 10, 20s, 5s},    // 10 MiB earned 10 s
      {kMinBodyBytesPerSecond * 64, 79s, 0s},    // the largest body's end
      {kMinBodyBytesPerSecond / 2, 15s, 500ms},  // half a MiB, half a second
  };
  for (const Case& c : cases) {
    // Compared in whole milliseconds, because the earned time passes through a double on its way
    // to clock ticks.
    EXPECT_EQ(
        std::chrono::duration_cast<std::chrono::milliseconds>(pace.Left(c.received, start + c.at)),
        std::chrono::duration_cast<std::chrono::milliseconds>(c.left))
        << c.received << " bytes at " << std::chrono::duration<double>(c.at).count() << " s";
  }
}

TEST(BodyPaceTest, TheServersWaitIsExcused) {
  const Clock::time_point start{};
  BodyPace pace(start, 15s);
  pace.Excuse(30s);
  // The start moves to 30 s, so 30 + 15 - 40 leaves 5 s; unexcused, the body would be 25 s late.
  EXPECT_EQ(pace.Left(0, start + 40s), 5s);
}

}  // namespace
