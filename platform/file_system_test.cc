// What platform/file_system.h does the same way on every system: the bytes a
// file holds after an open that appends or empties it, what reading gives,
// that the descriptors stay out of the programs the process starts, and
// where no file can be opened. What each system adds (permissions, access lists, inheritance,
// links) is tested in platform/posix/file_system_test.cc and
// platform/windows/file_system_test.cc.
#include "platform/file_system.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/file_system_test_support.h"
#include "scratch_folder.h"

namespace {

using namespace file_system_test_support;

// ASSERT_TRUE returns from the function it stands in, so this helper has to return void, and a
// failed write ends only the helper: the calling test is marked as failed but goes on to its next
// line.
void Write(int descriptor, const std::string& bytes) {
  ASSERT_TRUE(platform::WriteWhole(descriptor, bytes));
}

class FileContentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before a test opens it again.
    std::ofstream(mine_, std::ios::binary) << "precious";
  }

  // Must stay declared before root_ and mine_: members are initialized in declaration order, and
  // both paths are built from this folder's. GoogleTest makes a new fixture object for each test,
  // so what one test writes to mine_ does not carry over through these members.
  ScratchFolder scratch_;
  const std::string root_ = scratch_.path() + platform::kPathSeparator;
  const std::string mine_ = root_ + "mine";
};

TEST_F(FileContentTest, WritingNoFollowAppendsOrEmpties) {
  int descriptor = platform::OpenForWritingNoFollow(mine_.c_str(), 0644, true);
  ASSERT_GE(descriptor, 0);
  Write(descriptor, " and more");
  platform::CloseFile(descriptor);
  EXPECT_EQ(ReadFile(mine_), "precious and more");

  descriptor = platform::OpenForWritingNoFollow(mine_.c_str(), 0644, false);
  ASSERT_GE(descriptor, 0);
  // One byte over the 17 of "precious and more": had the open not emptied the file, it would now
  // read "xrecious and more".
  Write(descriptor, "x");
  platform::CloseFile(descriptor);
  EXPECT_EQ(ReadFile(mine_), "x");
}

TEST_F(FileContentTest, WritingNoFollowFailsWhereNoFileCanBe) {
  // The open may create a missing file but not the folder above it.
  const std::string missing_folder = root_ + "missing" + platform::kPathSeparator + "x";
  for (const bool append : {false, true}) {
    EXPECT_EQ(platform::OpenForWritingNoFollow(missing_folder.c_str(), 0600, append), -1);
    EXPECT_EQ(platform::OpenForWritingNoFollow(scratch_.path().c_str(), 0600, append), -1);
  }
}

TEST_F(FileContentTest, OwnFileForWritingCreatesAppendsOrEmpties) {
  const std::string created = root_ + "created";
  platform::CheckedFile file = platform::OpenOwnFileForWriting(created, 0600, false);
  ASSERT_GE(file.descriptor, 0) << file.refusal;
  EXPECT_TRUE(platform::WriteWhole(file.descriptor, "new"));
  EXPECT_EQ(RefusalOf(file), "");
  EXPECT_EQ(ReadFile(created), "new");

  file = platform::OpenOwnFileForWriting(mine_, 0600, true);
  ASSERT_GE(file.descriptor, 0) << file.refusal;
  EXPECT_TRUE(platform::WriteWhole(file.descriptor, " and more"));
  EXPECT_EQ(RefusalOf(file), "");
  EXPECT_EQ(ReadFile(mine_), "precious and more");

  // Nothing is written here, so the empty content below comes from the open alone.
  EXPECT_EQ(RefusalOf(platform::OpenOwnFileForWriting(mine_, 0600, false)), "");
  EXPECT_EQ(ReadFile(mine_), "");
}

TEST_F(FileContentTest, ReadingGivesTheWholeRegularFile) {
  // "read: " is not in the file, which holds just the eight bytes from SetUp.
  EXPECT_EQ(ReadCheckedFile(mine_), "read: precious");
}

TEST_F(FileContentTest, AppendingProbeCreatesAndKeepsContent) {
  EXPECT_TRUE(platform::CanOpenForAppending(root_ + "log", 0600));
  EXPECT_TRUE(platform::PathExists(root_ + "log"));
  EXPECT_EQ(ReadFile(root_ + "log"), "");
  // An existing file must come through the probe unchanged, neither emptied nor added to.
  EXPECT_TRUE(platform::CanOpenForAppending(mine_, 0600));
  EXPECT_EQ(ReadFile(mine_), "precious");
  EXPECT_FALSE(
      platform::CanOpenForAppending(root_ + "missing" + platform::kPathSeparator + "log", 0600));
  EXPECT_FALSE(platform::CanOpenForAppending(scratch_.path(), 0600));
}

}  // namespace
