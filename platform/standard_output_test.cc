// The mute on every system: what the C library buffers and what goes to
// descriptor 1 directly. Windows adds its standard output handle
// (platform/windows/standard_output_test.cc).
#include "platform/standard_output.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/file_system.h"

namespace {

TEST(StandardOutputMuteTest, DiscardsBufferedAndRawWritesOnlyWhileAlive) {
  testing::internal::CaptureStdout();
  std::printf("before\n");  // still buffered when the mute starts
  {
    platform::StandardOutputMute mute;
    std::printf("buffered, never flushed by its writer");
    ASSERT_TRUE(platform::WriteWhole(1, "raw"));
  }
  std::printf("after\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "before\nafter\n");
}

}  // namespace
