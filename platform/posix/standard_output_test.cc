/*
 * Captures standard output around a short-lived mute and checks that text sent through stdio and
 * through the bare descriptor vanishes, while text printed before and after survives.
 */
#include "platform/standard_output.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

TEST(StandardOutputMuteTest, DiscardsBufferedAndRawWritesOnlyWhileAlive) {
  testing::internal::CaptureStdout();
  std::printf("before\n");  // still buffered when the mute starts
  {
    platform::StandardOutputMute mute;
    std::printf("buffered, never flushed by its writer");
    ASSERT_EQ(write(STDOUT_FILENO, "raw", 3), 3);
  }
  std::printf("after\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "before\nafter\n");
}

}  // namespace
