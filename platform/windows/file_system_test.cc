/*
 * Runs the platform layer's file functions against real files and checks the outcome through a
 * second route: Win32 calls, the C runtime, standard streams or the access list itself. Each file
 * test gets its own scratch folder holding one known file, so damage done through a link or a
 * second name shows up as changed content. Opens are judged by a descriptor or by the refusal text
 * that comes back, and new files also by what the Everyone group may do with them. Checks that
 * need symbolic links are left out where the system makes none. The last two tests need no folder
 * and look at the running process: its paths, modules and environment.
 */
#include "platform/file_system.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dynamic_library.h"
#include "platform/file_system_test_support.h"
#include "platform/windows/access_list_test_support.h"
#include "platform/windows/wide_text.h"
#include "scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::EndsWith;
using ::testing::UnorderedElementsAre;
using namespace file_system_test_support;

// A SID in text form rather than an account name, because Windows translates the names of built-in
// groups.
constexpr wchar_t kEveryone[] = L"S-1-1-0";

void Write(int descriptor, const std::string& bytes) {
  // A fatal assertion in a helper ends only the helper. The calling test goes on, so a failed
  // write also shows up in its later check of the content.
  ASSERT_TRUE(platform::WriteWhole(descriptor, bytes));
}

// A symbolic link (a reparse point) at `link` to `target`; false when the
// system made none. Making one needs a privilege or the developer mode on
// Windows; Wine 8 reports success and makes nothing.
bool MakeLink(const std::string& link, const std::string& target, bool folder = false) {
  // The result is ignored on purpose: success is judged by what is on disk afterwards.
  CreateSymbolicLinkW(platform::Widen(link).c_str(), platform::Widen(target).c_str(),
                      folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
  // This call describes the link itself and does not follow it, so a link whose target is missing
  // still counts as made.
  const DWORD attributes = GetFileAttributesW(platform::Widen(link).c_str());
  // INVALID_FILE_ATTRIBUTES has all bits set, the reparse bit among them. Without the first test a
  // missing link would pass for a made one.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

class FileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With an empty path, root_ would be "\" and mine_ "\mine", at the root of the current drive.
    // A fatal failure here keeps the test body from running.
    ASSERT_FALSE(scratch_.path().empty());
    // The temporary stream is closed at the end of the statement, so the eight bytes are in the
    // file before the test body starts.
    std::ofstream(mine_, std::ios::binary) << "precious";
  }

  // Members are initialised in the order they are declared: root_ reads scratch_, and mine_ reads
  // root_. Keep this order.
  ScratchFolder scratch_;
  const std::string root_ = scratch_.path() + "\\";
  const std::string mine_ = root_ + "mine";
};

TEST_F(FileSystemTest, WritingNoFollowCreatesPrivateUninheritedFiles) {
  const std::string path = root_ + "new.dmp";
  const int descriptor = platform::OpenForWritingNoFollow(path.c_str(), 0600, false);
  ASSERT_GE(descriptor, 0);
  Write(descriptor, "dump\n");
  EXPECT_FALSE(IsInheritable(descriptor));
  platform::CloseFile(descriptor);
  EXPECT_EQ(ReadFile(path), "dump\n") << "written as bytes, no line ends changed";
  EXPECT_EQ(AllowedRights(path, kEveryone), 0u);
}

TEST_F(FileSystemTest, TellsWhetherADescriptorWritesLineEndsAsCrLf) {
  struct Case {
    int mode;
    bool crlf;
    const char* file_holds;  // after writing "a\n"
  };
  for (const Case& c : {Case{_O_TEXT, true, "a\r\n"}, Case{_O_BINARY, false, "a\n"}}) {
    SCOPED_TRACE(c.mode);
    const std::string path = root_ + "lines.log";
    // Both passes use the same path, so _O_TRUNC is needed to keep the first pass's bytes out of
    // the second.
    const int descriptor = _wopen(platform::Widen(path).c_str(),
                                  _O_CREAT | _O_TRUNC | _O_WRONLY | c.mode, _S_IREAD | _S_IWRITE);
    ASSERT_GE(descriptor, 0);
    EXPECT_EQ(platform::WritesLineEndsAsCrLf(descriptor), c.crlf);
    // Asking leaves the descriptor's mode as it was.
    EXPECT_EQ(_write(descriptor, "a\n", 2), 2);
    // In text mode the file now holds three bytes although _write reported two: its count leaves
    // out the carriage returns it adds.
    _close(descriptor);
    EXPECT_EQ(ReadFile(path), c.file_holds);
  }
}

TEST_F(FileSystemTest, WritingNoFollowRefusesALink) {
  if (!MakeLink(root_ + "link", mine_)) GTEST_SKIP() << "no symbolic links here";
  for (const bool append : {false, true}) {
    EXPECT_EQ(platform::OpenForWritingNoFollow((root_ + "link").c_str(), 0600, append), -1);
  }
  // Had the link been followed, the pass with append false could have emptied the target.
  EXPECT_EQ(ReadFile(mine_), "precious");
}

// What it writes, appends and empties: platform/file_system_test.cc.
TEST_F(FileSystemTest, OwnFileForWritingCreatesAFileShutToOthers) {
  const std::string created = root_ + "created";
  // An empty refusal stands for a successful open.
  EXPECT_EQ(RefusalOf(platform::OpenOwnFileForWriting(created, 0600, false)), "");
  EXPECT_EQ(AllowedRights(created, kEveryone), 0u);
}

TEST_F(FileSystemTest, CheckedOpensRefuseWhatAnotherUserCouldHavePutInPlace) {
  struct Place {
    std::string path;
    std::string refusal;
    bool for_reading;  // refused for reading too
  };
  fs::create_directory(root_ + "folder");
  // A hard link needs no privilege, so failing to make one fails the test instead of dropping the
  // case. It gives mine_ its second name, hence "2 names" below.
  ASSERT_TRUE(CreateHardLinkW(platform::Widen(root_ + "hard-link").c_str(),
                              platform::Widen(mine_).c_str(), nullptr));
  std::vector<Place> places = {{root_ + "folder", "it is not a regular file", true},
                               {root_ + "hard-link", "it has 2 names", false}};
  // Without symbolic links the folder and hard link cases still run, so the test is not skipped.
  if (MakeLink(root_ + "link", mine_) && MakeLink(root_ + "dangling", root_ + "gone")) {
    places.push_back({root_ + "link", "it is a symbolic link", true});
    places.push_back({root_ + "dangling", "it is a symbolic link", true});
  }
  for (const Place& place : places) {
    SCOPED_TRACE(place.path);
    for (const bool append : {false, true}) {
      EXPECT_EQ(RefusalOf(platform::OpenOwnFileForWriting(place.path, 0600, append)),
                place.refusal);
    }
    if (place.for_reading) {
      EXPECT_EQ(RefusalOf(platform::OpenRegularFileForReading(place.path)), place.refusal);
    }
  }
  EXPECT_EQ(ReadFile(mine_), "precious");
  // Opening the dangling link for writing must not create its target, which an open that follows
  // links and creates files would do.
  EXPECT_FALSE(fs::exists(root_ + "gone"));
}

// Reading a regular file: platform/file_system_test.cc.
TEST_F(FileSystemTest, ReadingAMissingFileGivesTheSystemsText) {
  EXPECT_EQ(RefusalOf(platform::OpenRegularFileForReading(root_ + "missing")),
            platform::SystemErrorText(ERROR_FILE_NOT_FOUND));
}

TEST_F(FileSystemTest, NarrowingTakesAwayRightsOfOthersAndAddsNone) {
  // Opened for appending, so "precious" stays and the last write ends up behind it. Windows checks
  // access when a file is opened, so this descriptor keeps its rights while the list changes
  // below.
  const int descriptor = platform::OpenForWritingNoFollow(mine_.c_str(), 0644, true);
  ASSERT_GE(descriptor, 0);
  // Everyone may read and write; narrowing to 0644 keeps reading only, to
  // 0600 takes the entry away.
  ASSERT_TRUE(SetAccessList(mine_, L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;OW)(A;;FRFW;;;WD)"));
  const ACCESS_MASK everyone_before = AllowedRights(mine_, kEveryone);
  // Makes sure Everyone really could write beforehand. Otherwise the later check that the right is
  // gone would prove nothing.
  ASSERT_NE(everyone_before & FILE_WRITE_DATA, 0u);
  EXPECT_TRUE(platform::NarrowPermissions(descriptor, 0644));
  const ACCESS_MASK everyone_after = AllowedRights(mine_, kEveryone);
  EXPECT_NE(everyone_after & FILE_READ_DATA, 0u);
  EXPECT_EQ(everyone_after & FILE_WRITE_DATA, 0u);
  // What remains are bits set after but not before. With read as 1 and write as 2, going from 3 to
  // 1 leaves 1 & ~3 = 0, while a gained bit 4 would leave 5 & ~3 = 4.
  EXPECT_EQ(everyone_after & ~everyone_before, 0u) << "a right was added";
  EXPECT_TRUE(platform::NarrowPermissions(descriptor, 0600));
  // Wine turns a list it is given into mode bits, and an entry taken away
  // leaves the bits it stood for as they were.
  if (!RunsOnWine()) {
    EXPECT_EQ(AllowedRights(mine_, kEveryone), 0u);
  }
  // The owner can still use the file.
  Write(descriptor, "!");
  platform::CloseFile(descriptor);
  EXPECT_EQ(ReadFile(mine_), "precious!");
}

// What it keeps and where it fails: platform/file_system_test.cc.
TEST_F(FileSystemTest, AppendingProbeCreatesAFileShutToOthers) {
  EXPECT_TRUE(platform::CanOpenForAppending(root_ + "log", 0600));
  EXPECT_EQ(AllowedRights(root_ + "log", kEveryone), 0u);
}

TEST_F(FileSystemTest, ListingReportsEntriesThemselves) {
  fs::create_directory(root_ + "folder");
  std::vector<std::pair<std::string, bool>> expected = {
      {".", true}, {"..", true}, {"folder", true}, {"mine", false}};
  if (MakeLink(root_ + "link-to-folder", root_ + "folder", /*folder=*/true)) {
    // The link is listed as no folder although its target is one: the entry describes the link.
    expected.emplace_back("link-to-folder", false);
  }
  // Both separators and a trailing one are taken.
  for (const std::string& folder : {scratch_.path(), root_, scratch_.path() + "/"}) {
    // The stale entry shows that a listing replaces what the vector held instead of adding to it.
    std::vector<platform::FolderEntry> entries = {{"stale", true}};
    ASSERT_TRUE(platform::ListFolder(folder, &entries)) << folder;
    std::vector<std::pair<std::string, bool>> seen;
    for (const auto& entry : entries) seen.emplace_back(entry.name, entry.is_folder);
    EXPECT_THAT(seen, ::testing::UnorderedElementsAreArray(expected)) << folder;
  }
  for (const std::string& folder : {root_ + "missing", mine_}) {
    // A failed listing must empty the vector too, so a caller that overlooks the result does not
    // read old entries. The second path exists but is a file.
    std::vector<platform::FolderEntry> entries = {{"stale", false}};
    EXPECT_FALSE(platform::ListFolder(folder, &entries)) << folder;
    EXPECT_TRUE(entries.empty()) << folder;
  }
}

TEST_F(FileSystemTest, NamesAreUtf8BothWays) {
  const std::string name = "gr\xc3\xbc\xc3\x9f.log";  // "grüß.log"
  const platform::CheckedFile file = platform::OpenOwnFileForWriting(root_ + name, 0600, false);
  ASSERT_GE(file.descriptor, 0) << file.refusal;
  platform::CloseFile(file.descriptor);
  // The name is spelled in UTF-16 here, so this shows the file got the right name on disk. A round
  // trip through the platform functions alone could hide a wrong conversion that undoes itself.
  EXPECT_NE(GetFileAttributesW((platform::Widen(root_) + L"gr\u00fc\u00df.log").c_str()),
            INVALID_FILE_ATTRIBUTES);
  std::vector<platform::FolderEntry> entries;
  ASSERT_TRUE(platform::ListFolder(scratch_.path(), &entries));
  EXPECT_THAT(entries, Contains(::testing::Field(&platform::FolderEntry::name, name)));
  EXPECT_TRUE(platform::PathExists(root_ + name));
}

TEST_F(FileSystemTest, ExistenceFollowsLinks) {
  EXPECT_TRUE(platform::PathExists(mine_));
  EXPECT_TRUE(platform::PathExists(scratch_.path()));
  EXPECT_FALSE(platform::PathExists(root_ + "missing"));
  if (MakeLink(root_ + "link", mine_) && MakeLink(root_ + "dangling", root_ + "gone")) {
    EXPECT_TRUE(platform::PathExists(root_ + "link"));
    // The link itself exists, but the answer is about its target, which was never created.
    EXPECT_FALSE(platform::PathExists(root_ + "dangling"));
  }
}

TEST_F(FileSystemTest, IdentityChangesWhenTheFileIsWrittenOrReplaced) {
  const std::string first = platform::FileIdentity(mine_);
  ASSERT_NE(first, "");
  // Asking twice without a change must give the same text, or the comparisons below would mean
  // nothing.
  EXPECT_EQ(platform::FileIdentity(mine_), first);
  std::ofstream(mine_, std::ios::binary | std::ios::app) << "!";
  const std::string written = platform::FileIdentity(mine_);
  EXPECT_NE(written, first);
  // The same nine bytes mine_ holds by now, so neither size nor content can tell the replacement
  // apart.
  std::ofstream(root_ + "other", std::ios::binary) << "precious!";
  ASSERT_TRUE(MoveFileExW(platform::Widen(root_ + "other").c_str(), platform::Widen(mine_).c_str(),
                          MOVEFILE_REPLACE_EXISTING));
  EXPECT_NE(platform::FileIdentity(mine_), written);
  EXPECT_EQ(platform::FileIdentity(root_ + "missing"), "");
}

TEST_F(FileSystemTest, PrivateFoldersAreTheUsersOwnAndShutToOthers) {
  const std::string folder = root_ + "private";
  ASSERT_TRUE(platform::CreatePrivateFolder(folder));
  // An existing folder counts as failure, so a true result means this call made the folder.
  EXPECT_FALSE(platform::CreatePrivateFolder(folder)) << "already there";
  EXPECT_TRUE(platform::IsFolderOwnedByCurrentUser(folder));
  EXPECT_EQ(AllowedRights(folder, kEveryone), 0u);
  EXPECT_EQ(AllowedRights(folder, L"S-1-5-32-545"), 0u) << "Users";
  // The user's own file is still refused, because it is not a folder.
  EXPECT_FALSE(platform::IsFolderOwnedByCurrentUser(mine_));
  EXPECT_FALSE(platform::IsFolderOwnedByCurrentUser(root_ + "missing"));
  if (MakeLink(root_ + "link", folder, /*folder=*/true)) {
    // The target passed the same check above, so it is the link that is refused.
    EXPECT_FALSE(platform::IsFolderOwnedByCurrentUser(root_ + "link"));
  }
}

TEST(ProcessPathsTest, ExecutableModulesAndTemporaryFolder) {
  const std::string executable = platform::ExecutablePath();
  EXPECT_THAT(executable, EndsWith(".exe"));
  EXPECT_TRUE(platform::PathExists(executable));
  // For "C:\bin\tests.exe" this gives "tests.exe". Without a backslash, npos + 1 wraps to 0 and
  // the whole text is kept.
  const std::string file_name = executable.substr(executable.find_last_of('\\') + 1);
  // The executable is itself a loaded module, which gives a name sure to be found without relying
  // on some DLL.
  EXPECT_EQ(platform::LoadedModulePath(file_name), executable);
  EXPECT_EQ(platform::LoadedModulePath("no-such-module.dll"), "");
  EXPECT_EQ(platform::LoadedModulePath(""), "");

  const std::string temp = platform::TempFolder();
  // With the trailing separator a file name can be appended directly.
  EXPECT_THAT(temp, EndsWith("\\"));
  EXPECT_TRUE(platform::PathExists(temp));
}

TEST(EnvironmentTest, EntriesAreUtf8AndFollowChanges) {
  ASSERT_TRUE(SetEnvironmentVariableW(L"TVR_TEST_ENTRY", L"gr\u00fc\u00df"));
  // Asks for the entries anew on each call and copies them into strings, so each check sees the
  // environment as it is then. The array ends with a null pointer.
  auto names = [] {
    std::vector<std::string> entries;
    for (const char* const* entry = platform::EnvironmentEntries(); *entry != nullptr; ++entry) {
      entries.push_back(*entry);
    }
    return entries;
  };
  EXPECT_THAT(names(), Contains("TVR_TEST_ENTRY=gr\xc3\xbc\xc3\x9f"));
  // A null value deletes the variable, whereas an empty text would be a value.
  ASSERT_TRUE(SetEnvironmentVariableW(L"TVR_TEST_ENTRY", nullptr));
  EXPECT_THAT(names(), ::testing::Not(Contains(::testing::StartsWith("TVR_TEST_ENTRY="))));
  // Windows keeps entries such as "=C:=C:\folder" in the environment block for the current folder
  // of each drive. They must not be listed.
  EXPECT_THAT(names(), ::testing::Not(Contains(::testing::StartsWith("="))));
}

}  // namespace
