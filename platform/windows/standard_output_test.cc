#include "platform/standard_output.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <io.h>

#include <cstdio>
#include <string>

namespace {

TEST(StandardOutputMuteTest, DiscardsBufferedRawAndHandleWritesOnlyWhileAlive) {
  testing::internal::CaptureStdout();
  std::printf("before\n");  // still buffered when the mute starts
  {
    platform::StandardOutputMute mute;
    std::printf("buffered, never flushed by its writer");
    ASSERT_EQ(_write(1, "raw", 3), 3);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "handle", 6, &written, nullptr));
  }
  std::printf("after\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "before\nafter\n");
}

}  // namespace
