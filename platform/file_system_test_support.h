// Helpers of the file system tests of both systems (platform/file_system_test.cc
// and each system's file_system_test.cc): a file's bytes, whether a
// descriptor would reach the programs the process starts, what the open of
// a checked file gave, and what reading through one gives. Test-only.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <io.h>
#else
#include <fcntl.h>
#endif

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/file_system.h"

namespace file_system_test_support {

inline std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// Whether programs the process starts would get `descriptor`.
inline bool IsInheritable(int descriptor) {
#ifdef _WIN32
  DWORD flags = 0;
  EXPECT_TRUE(GetHandleInformation(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)), &flags));
  return (flags & HANDLE_FLAG_INHERIT) != 0;
#else
  const int flags = fcntl(descriptor, F_GETFD);
  EXPECT_GE(flags, 0);
  return (flags & FD_CLOEXEC) == 0;
#endif
}

// What the open of a checked file gave: the refusal, or "" when it opened
// (not inheritable). The descriptor is closed again.
inline std::string RefusalOf(const platform::CheckedFile& file) {
  if (file.descriptor >= 0) {
    EXPECT_FALSE(IsInheritable(file.descriptor)) << "inherited by children";
    EXPECT_EQ(file.refusal, "");
    platform::CloseFile(file.descriptor);
    return "";
  }
  EXPECT_NE(file.refusal, "") << "refused without a reason";
  return file.refusal;
}

// What OpenRegularFileForReading and ReadToEnd give of the file at `path`,
// after "read: " (ReadToEnd appends); a failure when the open is refused.
inline std::string ReadCheckedFile(const std::string& path) {
  const platform::CheckedFile file = platform::OpenRegularFileForReading(path);
  EXPECT_GE(file.descriptor, 0) << file.refusal;
  if (file.descriptor < 0) return "";
  std::string text = "read: ";
  EXPECT_TRUE(platform::ReadToEnd(file.descriptor, &text));
  EXPECT_EQ(RefusalOf(file), "");
  return text;
}

}  // namespace file_system_test_support
