/*
 * Runs the POSIX file opens, the permission narrowing and the folder listing against real files,
 * links, FIFOs and folders made in a scratch folder. The refusal tests prepare a path, ask for it
 * to be opened and compare the reason given; those for writing also look at what a wrongly
 * followed or emptied file would have lost. Opens that might hang on a FIFO go through a helper
 * that gives them a thread and a time limit. Cases that need a file of another user run only as
 * root.
 */
#include "platform/file_system.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "file_access.h"
#include "platform/file_system_test_support.h"
#include "scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using ::testing::UnorderedElementsAre;
using namespace file_system_test_support;

// A short write counts as a failure too. The fatal assertion needs a void function, and it ends
// only this helper: the calling test runs on.
void Append(int descriptor, const std::string& bytes) {
  ASSERT_EQ(write(descriptor, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// SetUp stops a test whose scratch folder has no path. Without that, root_ + "/link" would become
// "/link", a name in the system's root folder.
class OpenForWritingNoFollowTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(root_.empty()); }

  // Must stay above root_: members are initialised in the order of their declaration, and root_ is
  // read from this one.
  ScratchFolder scratch_;
  const std::string root_ = scratch_.path();
};

// Leaves the umask alone, because a usual one takes nothing from 0600: 0600 & ~022 is still 0600.
TEST_F(OpenForWritingNoFollowTest, CreatesWithTheGivenPermissions) {
  const std::string path = root_ + "/new.dmp";
  const int descriptor = platform::OpenForWritingNoFollow(path.c_str(), 0600, false);
  ASSERT_GE(descriptor, 0);
  Append(descriptor, "dump");
  EXPECT_FALSE(IsInheritable(descriptor)) << "inherited by children";
  platform::CloseFile(descriptor);
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // The mask drops the file type, so a regular file's 0100600 compares as 0600.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(ReadFile(path), "dump");
}

// The two rounds cover O_TRUNC, which would empty the victim if the link were followed, and
// O_APPEND. O_CREAT through the dangling link would make the link's target, hence the last check.
// O_NOFOLLOW makes these opens fail instead.
TEST_F(OpenForWritingNoFollowTest, RefusesALinkAndLeavesItsTargetAlone) {
  const std::string target = root_ + "/victim";
  std::ofstream(target) << "precious";
  fs::create_symlink(target, root_ + "/link");
  fs::create_symlink(root_ + "/would-be-created", root_ + "/dangling");
  for (const bool append : {false, true}) {
    EXPECT_EQ(platform::OpenForWritingNoFollow((root_ + "/link").c_str(), 0600, append), -1);
    EXPECT_EQ(platform::OpenForWritingNoFollow((root_ + "/dangling").c_str(), 0600, append), -1);
  }
  EXPECT_EQ(ReadFile(target), "precious");
  EXPECT_FALSE(fs::exists(root_ + "/would-be-created"));
}

// ---- Files in folders other users share ----

// `open` run with a bound on its time. An open that waits for the other end
// of the FIFO `fifo` fails the test; the FIFO is then opened from this side
// too, which ends the wait.
std::string RefusalWithoutWaiting(const std::function<platform::CheckedFile()>& open,
                                  const std::string& fifo) {
  // launch::async forces a thread of its own. A deferred call would make wait_for return
  // "deferred" at once, which the comparison would take for a hang.
  std::future<platform::CheckedFile> opening = std::async(std::launch::async, open);
  if (opening.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the open waits for the other end of the FIFO";
    // On Linux, O_RDWR makes this side reader and writer at once, so the waiting open ends
    // whichever end it lacked. It stays open until get() has returned. The `::` is needed because
    // the parameter hides open(2).
    const int other_end = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    const std::string refusal = RefusalOf(opening.get());
    close(other_end);
    return refusal;
  }
  return RefusalOf(opening.get());
}

// Every test starts with mine_ holding "precious", so reading it afterwards shows whether a
// refused open emptied it.
class CheckedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.empty());
    std::ofstream(mine_) << "precious";
  }

  // The places a hostile user could prepare, each with the refusal's start.
  struct HostilePlace {
    std::string name;
    std::string path;
    std::string refusal;
  };
  // Call it once per test: create_symlink throws when the name already exists. The folder and the
  // FIFO reach the same text by two ways. Opened for writing they fail with EISDIR and ENXIO;
  // opened for reading they open, and the check of the file type refuses them.
  std::vector<HostilePlace> HostilePlaces() {
    fs::create_symlink(mine_, root_ + "/link");
    fs::create_symlink(root_ + "/would-be-created", root_ + "/dangling");
    fs::create_directory(root_ + "/folder");
    EXPECT_EQ(mkfifo(fifo_.c_str(), 0666), 0);
    return {{"a link to a file of this user", root_ + "/link", "it is a symbolic link"},
            {"a link to nothing", root_ + "/dangling", "it is a symbolic link"},
            {"a folder", root_ + "/folder", "it is not a regular file"},
            {"a FIFO nobody reads", fifo_, "it is not a regular file"}};
  }

  ScratchFolder scratch_;
  const std::string root_ = scratch_.path();
  const std::string mine_ = root_ + "/mine";
  const std::string fifo_ = root_ + "/fifo";
};

// What it writes, appends and empties: platform/file_system_test.cc.
TEST_F(CheckedFileTest, WritingCreatesAFileOfThisUserWithItsPermissions) {
  // The umask filters the mode of a new file: under 077, the 0640 asked for below would arrive as
  // 0600.
  const ScopedUmask no_umask(0);
  const std::string created = root_ + "/created";
  EXPECT_EQ(RefusalOf(platform::OpenOwnFileForWriting(created, 0640, false)), "");
  EXPECT_EQ(Permissions(created), 0640u);
}

// Both names of a hard link lead to one inode, so st_nlink is 2 and the open is refused although
// the owner is right. The emptying round matters most: the file is cut by ftruncate after the
// checks, not by O_TRUNC in the open, so mine_ must still be whole.
TEST_F(CheckedFileTest, WritingRefusesWhatAnotherUserCouldHavePutInItsPlace) {
  std::vector<HostilePlace> places = HostilePlaces();
  ASSERT_EQ(link(mine_.c_str(), (root_ + "/hard-link").c_str()), 0);
  places.push_back({"a second name of a file elsewhere", root_ + "/hard-link", "it has 2 names"});
  for (const HostilePlace& place : places) {
    for (const bool append : {false, true}) {
      SCOPED_TRACE(place.name + (append ? ", appending" : ", emptying"));
      const std::string refusal = RefusalWithoutWaiting(
          [&] { return platform::OpenOwnFileForWriting(place.path, 0600, append); }, fifo_);
      EXPECT_EQ(refusal, place.refusal);
    }
  }
  EXPECT_EQ(ReadFile(mine_), "precious");
  EXPECT_FALSE(fs::exists(root_ + "/would-be-created"));
}

// The same with a FIFO that someone holds open for reading: the open itself
// succeeds at once, and the check finds what it is.
TEST_F(CheckedFileTest, WritingRefusesAFifoThatIsRead) {
  ASSERT_EQ(mkfifo(fifo_.c_str(), 0666), 0);
  // O_NONBLOCK lets this open return with no writer there. With a reader present, the later open
  // for writing no longer gets ENXIO, so only the fstat check can refuse it.
  const int reader = open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(RefusalWithoutWaiting(
                [&] { return platform::OpenOwnFileForWriting(fifo_, 0600, true); }, fifo_),
            "it is not a regular file");
  close(reader);
}

TEST_F(CheckedFileTest, WritingRefusesAnotherUsersFileAndLeavesItWhole) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
  // Root may open the file whoever owns it, so the refusal has to come from the comparison of
  // st_uid and not from a failed open.
  ASSERT_EQ(chown(mine_.c_str(), 4242, 4242), 0);
  for (const bool append : {false, true}) {
    EXPECT_EQ(RefusalOf(platform::OpenOwnFileForWriting(mine_, 0600, append)),
              "it is owned by uid 4242");
  }
  EXPECT_EQ(ReadFile(mine_), "precious");
}

// Reading passes own=false, which skips the checks of owner and number of names; links, folders
// and FIFOs are still refused.
TEST_F(CheckedFileTest, ReadingTakesAnyOwnersRegularFileAndRefusesTheRest) {
  for (const HostilePlace& place : HostilePlaces()) {
    SCOPED_TRACE(place.name);
    const std::string refusal = RefusalWithoutWaiting(
        [&] { return platform::OpenRegularFileForReading(place.path); }, fifo_);
    EXPECT_EQ(refusal, place.refusal);
  }
  // ENOENT has no wording of its own in RefusedOpen, so the system's description comes through.
  EXPECT_EQ(RefusalOf(platform::OpenRegularFileForReading(root_ + "/missing")),
            "No such file or directory");
  // Another user's file too, when the test can give one away (this user's:
  // platform/file_system_test.cc).
  if (geteuid() == 0) {
    ASSERT_EQ(chown(mine_.c_str(), 4242, 4242), 0);
    EXPECT_EQ(ReadCheckedFile(mine_), "read: precious");
  }
}

TEST_F(CheckedFileTest, NarrowingTakesAwayRightsAndAddsNone) {
  // One descriptor serves all rounds: fstat reads the current mode each time, and fchmod works on
  // a descriptor opened for reading.
  const int descriptor = open(mine_.c_str(), O_RDONLY);
  ASSERT_GE(descriptor, 0);
  // The result is the old mode ANDed with 0600: 0755 becomes 0600, while 0400 stays 0400 and does
  // not gain the write bit.
  for (const auto& [before, after] : std::vector<std::pair<unsigned, unsigned>>{
           {0644, 0600}, {0666, 0600}, {0600, 0600}, {0400, 0400}, {0755, 0600}}) {
    fs::permissions(mine_, static_cast<fs::perms>(before));
    EXPECT_TRUE(platform::NarrowPermissions(descriptor, 0600)) << std::oct << before;
    EXPECT_EQ(Permissions(mine_), after) << std::oct << before;
  }
  if (geteuid() == 0) {
    // Comes after the loop, since once the file is given away the call returns false before any
    // fchmod. 0644 leaves it bits to remove, so an unchanged mode proves that it did nothing.
    fs::permissions(mine_, static_cast<fs::perms>(0644));
    ASSERT_EQ(fchown(descriptor, 4242, 4242), 0);
    EXPECT_FALSE(platform::NarrowPermissions(descriptor, 0600)) << "another user's file";
    EXPECT_EQ(Permissions(mine_), 0644u);
  }
  close(descriptor);
}

// What it keeps and where it fails: platform/file_system_test.cc.
TEST_F(CheckedFileTest, AppendingProbeCreatesWithItsPermissions) {
  // The probe creates a missing file and leaves it behind, so its mode can be read afterwards.
  const ScopedUmask no_umask(0);
  EXPECT_TRUE(platform::CanOpenForAppending(root_ + "/log", 0600));
  EXPECT_EQ(Permissions(root_ + "/log"), 0600u);
}

TEST(ListFolderTest, ReportsEntriesThemselves) {
  ScratchFolder scratch;
  const fs::path root = scratch.path();
  fs::create_directory(root / "folder");
  std::ofstream(root / "file") << "";
  fs::create_directory_symlink(root / "folder", root / "link-to-folder");
  // The stale entry shows that the list is replaced, not added to.
  std::vector<platform::FolderEntry> entries = {{"stale", true}};
  ASSERT_TRUE(platform::ListFolder(root.string(), &entries));
  std::vector<std::pair<std::string, bool>> seen;
  for (const platform::FolderEntry& entry : entries) seen.emplace_back(entry.name, entry.is_folder);
  // "." and ".." are passed on unfiltered, so callers that descend must skip them. The link counts
  // as no folder although its target is one. readdir promises no order.
  EXPECT_THAT(seen, UnorderedElementsAre(std::pair{std::string("."), true},
                                         std::pair{std::string(".."), true},
                                         std::pair{std::string("folder"), true},
                                         std::pair{std::string("file"), false},
                                         std::pair{std::string("link-to-folder"), false}));
}

// opendir fails for a missing path and for a plain file. The list is cleared before that call, so
// the stale entry is gone even on failure.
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
