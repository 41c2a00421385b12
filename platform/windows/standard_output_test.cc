// What the mute adds on Windows: the standard output handle, which programs
// write to without the C library. The buffered and descriptor writes are
// tested on every system (platform/standard_output_test.cc).
#include "platform/standard_output.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

TEST(StandardOutputMuteTest, DiscardsHandleWritesOnlyWhileAlive) {
  testing::internal::CaptureStdout();
  std::printf("before\n");
  {
    platform::StandardOutputMute mute;
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "handle", 6, &written, nullptr));
  }
  std::printf("after\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "before\nafter\n");
}

}  // namespace
