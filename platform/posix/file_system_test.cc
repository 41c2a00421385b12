/*
 * Checks, on real files in a scratch folder, how files are opened for writing and how folders are
 * listed. The opening tests take a descriptor from OpenForWritingNoFollow, write through Append,
 * close it and then read the file back by path, so the result is judged from the file itself. The
 * listing tests start with a list that already holds an entry, so an uncleared list shows up.
 */
#include "platform/file_system.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using ::testing::UnorderedElementsAre;

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// A short write counts as a failure too. The ASSERT leaves only this function; the calling test
// goes on.
void Append(int descriptor, const std::string& bytes) {
  ASSERT_EQ(write(descriptor, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

class OpenForWritingNoFollowTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running with an empty root, where "/new.dmp"
  // would be a path at the top of the file system.
  void SetUp() override { ASSERT_FALSE(root_.empty()); }

  ScratchFolder scratch_;
  // Initialized from scratch_, so it must stay declared after it.
  const std::string root_ = scratch_.path();
};

TEST_F(OpenForWritingNoFollowTest, CreatesWithTheGivenPermissions) {
  const std::string path = root_ + "/new.dmp";
  const int descriptor = platform::OpenForWritingNoFollow(path.c_str(), 0600, false);
  ASSERT_GE(descriptor, 0);
  Append(descriptor, "dump");
  EXPECT_EQ(fcntl(descriptor, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << "inherited by children";
  platform::CloseFile(descriptor);
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(ReadFile(path), "dump");
}

TEST_F(OpenForWritingNoFollowTest, AppendsOrEmpties) {
  const std::string path = root_ + "/log";
  std::ofstream(path) << "old ";
  // The file exists already, so 0644 has no effect; only a created file takes the permissions.
  int descriptor = platform::OpenForWritingNoFollow(path.c_str(), 0644, true);
  ASSERT_GE(descriptor, 0);
  Append(descriptor, "new");
  platform::CloseFile(descriptor);
  EXPECT_EQ(ReadFile(path), "old new");

  // Without emptying, the single byte would leave "xld new".
  descriptor = platform::OpenForWritingNoFollow(path.c_str(), 0644, false);
  ASSERT_GE(descriptor, 0);
  Append(descriptor, "x");
  platform::CloseFile(descriptor);
  EXPECT_EQ(ReadFile(path), "x");
}

TEST_F(OpenForWritingNoFollowTest, RefusesALinkAndLeavesItsTargetAlone) {
  const std::string target = root_ + "/victim";
  std::ofstream(target) << "precious";
  fs::create_symlink(target, root_ + "/link");
  // The dangling link matters because creating a file through it would make the target it names.
  fs::create_symlink(root_ + "/would-be-created", root_ + "/dangling");
  for (const bool append : {false, true}) {
    EXPECT_EQ(platform::OpenForWritingNoFollow((root_ + "/link").c_str(), 0600, append), -1);
    EXPECT_EQ(platform::OpenForWritingNoFollow((root_ + "/dangling").c_str(), 0600, append), -1);
  }
  EXPECT_EQ(ReadFile(target), "precious");
  EXPECT_FALSE(fs::exists(root_ + "/would-be-created"));
}

TEST_F(OpenForWritingNoFollowTest, FailsWhereNoFileCanBe) {
  EXPECT_EQ(platform::OpenForWritingNoFollow((root_ + "/missing/x").c_str(), 0600, false), -1);
  // A folder cannot be opened for writing.
  EXPECT_EQ(platform::OpenForWritingNoFollow(root_.c_str(), 0600, false), -1);
}

TEST(ListFolderTest, ReportsEntriesThemselves) {
  ScratchFolder scratch;
  const fs::path root = scratch.path();
  fs::create_directory(root / "folder");
  std::ofstream(root / "file") << "";
  // The link leads to a folder but is reported as no folder, since the entry itself counts.
  fs::create_directory_symlink(root / "folder", root / "link-to-folder");
  std::vector<platform::FolderEntry> entries = {{"stale", true}};
  ASSERT_TRUE(platform::ListFolder(root.string(), &entries));
  std::vector<std::pair<std::string, bool>> seen;
  for (const platform::FolderEntry& entry : entries) seen.emplace_back(entry.name, entry.is_folder);
  EXPECT_THAT(seen, UnorderedElementsAre(std::pair{std::string("."), true},
                                         std::pair{std::string(".."), true},
                                         std::pair{std::string("folder"), true},
                                         std::pair{std::string("file"), false},
                                         std::pair{std::string("link-to-folder"), false}));
}

TEST(ListFolderTest, UnlistableFolderGivesNoEntries) {
  ScratchFolder scratch;
  std::ofstream(scratch.path() + "/file") << "";
  for (const std::string& folder : {scratch.path() + "/missing", scratch.path() + "/file"}) {
    std::vector<platform::FolderEntry> entries = {{"stale", false}};
    EXPECT_FALSE(platform::ListFolder(folder, &entries)) << folder;
    EXPECT_TRUE(entries.empty()) << folder;
  }
}

}  // namespace
