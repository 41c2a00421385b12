#include "util/file_utils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "scoped_environment.h"
#include "scratch_folder.h"

#ifndef _WIN32
extern char** environ;
#endif

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The folder must already exist: the stream creates none and the failure would pass silently. The
// file is closed when the statement ends.
void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string Replaced(std::string text, char from, char to) {
  for (char& c : text) {
    if (c == from) c = to;
  }
  return text;
}

// ---- FindFilesNamed ----

class FindFilesNamedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    const fs::path root = scratch_.path();
    WriteFile(root / "plugin.ini", "");
    WriteFile(root / "Plugin.INI", "");  // case counts: never found
    fs::create_directories(root / "a");
    WriteFile(root / "a" / "plugin.ini", "");
    fs::create_directories(root / "b" / "plugin.ini");  // a folder with the name is searched
    WriteFile(root / "b" / "plugin.ini" / "plugin.ini", "");
    WriteFile(root / "b" / "other.txt", "");
    fs::create_directories(root / "d" / "deep" / "er");
    WriteFile(root / "d" / "deep" / "er" / "plugin.ini", "");
    // What each entry of the root contributes, in its own depth-first order.
    expected_by_entry_ = {
        {"plugin.ini", {found_ + "/plugin.ini"}},
        {"a", {found_ + "/a/plugin.ini"}},
        {"b", {found_ + "/b/plugin.ini/plugin.ini"}},
        {"d", {found_ + "/d/deep/er/plugin.ini"}},
    };
#ifndef _WIN32
    // Symbolic links (Windows lets only privileged accounts make them).
    fs::create_directories(root / "c");
    fs::create_symlink("../plugin.ini", root / "c" / "plugin.ini");  // a linked file is found
    expected_by_entry_["c"] = {found_ + "/c/plugin.ini"};
    fs::create_directory_symlink(root / "a", root / "linked");  // links are not descended
    fs::create_directory_symlink(".", root / "loop");
#endif
  }

  // The full result in the root's listing order: every entry's findings
  // appear at that entry's place, before anything listed after it.
  std::vector<std::string> ExpectedInListingOrder() {
    // Uses the same listing function as the search, on a folder that does not change in between,
    // so both see the same order.
    std::vector<platform::FolderEntry> entries;
    EXPECT_TRUE(platform::ListFolder(root_, &entries));
    std::vector<std::string> expected;
    for (const platform::FolderEntry& entry : entries) {
      const auto found = expected_by_entry_.find(entry.name);
      // Entries without a place in the map, such as Plugin.INI, "linked" and "loop", must
      // contribute nothing.
      if (found == expected_by_entry_.end()) continue;
      expected.insert(expected.end(), found->second.begin(), found->second.end());
    }
    return expected;
  }

  ScratchFolder scratch_;
  const std::string root_ = scratch_.path();
  // The root as results start with it: normalised, so with slashes only
  // (Windows's own paths have backslashes).
  const std::string found_ = Slashed(root_);
  std::map<std::string, std::vector<std::string>> expected_by_entry_;
};

TEST_F(FindFilesNamedTest, FindsExactNamesDepthFirstInListingOrder) {
  std::vector<std::string> found;
  FindFilesNamed(root_, "plugin.ini", &found);
  EXPECT_THAT(found, ElementsAreArray(ExpectedInListingOrder()));
}

TEST_F(FindFilesNamedTest, NormalisesTheFolderFirst) {
#ifdef _WIN32
  // Each separator written as a backslash and a slash: "C:\\/tmp\\/x" becomes
  // "C://tmp//x" and then "C:/tmp/x", so results start with the clean root.
  std::string messy;
  for (const char c : root_) messy += c == '\\' ? std::string("\\/") : std::string(1, c);
#else
  // The root written with backslashes behind a slash: "\\/\\tmp\\x" becomes
  // "///tmp/x" and then "/tmp/x", so results start with the clean root.
  const std::string messy = "\\/" + Replaced(root_, '/', '\\');
#endif
  std::vector<std::string> found;
  FindFilesNamed(messy, "plugin.ini", &found);
  EXPECT_THAT(found, ElementsAreArray(ExpectedInListingOrder())) << "searched " << messy;
}

TEST_F(FindFilesNamedTest, AppendsToTheGivenList) {
  std::vector<std::string> found = {"kept"};
  FindFilesNamed(root_ + "/a", "plugin.ini", &found);
  EXPECT_THAT(found, ElementsAre("kept", found_ + "/a/plugin.ini"));
}

TEST_F(FindFilesNamedTest, AddsNothingWithoutAMatchOrAListableFolder) {
  const std::string cases[][2] = {
      {root_, "PLUGIN.INI"},  // case counts
      {root_, "plugin"},      // whole names only
      {root_, "other"},
      {"", "plugin.ini"},                     // empty folder
      {root_ + "/missing", "plugin.ini"},     // cannot be listed
      {root_ + "/plugin.ini", "plugin.ini"},  // a file, not a folder
#ifndef _WIN32
      {root_ + "/linked", "nothing-here"},
#endif
  };
  for (const auto& [folder, name] : cases) {
    std::vector<std::string> found;
    FindFilesNamed(folder, name, &found);
    EXPECT_THAT(found, IsEmpty()) << folder << " " << name;
  }
}

#ifndef _WIN32
TEST_F(FindFilesNamedTest, SearchesALinkedFolderGivenAsTheStart) {
  // Only links met during the walk are skipped; the start may be a link.
  std::vector<std::string> found;
  FindFilesNamed(root_ + "/linked", "plugin.ini", &found);
  EXPECT_THAT(found, ElementsAre(found_ + "/linked/plugin.ini"));
}
#endif  // _WIN32

// ---- GetEnvValue ----

#ifndef _WIN32
// Replaces the whole process environment for one test (the C library's
// list; Windows keeps the environment in the system, without duplicates).
class ScopedWholeEnvironment {
 public:
  explicit ScopedWholeEnvironment(std::vector<std::string> entries) : texts_(std::move(entries)) {
    for (std::string& text : texts_) pointers_.push_back(text.data());
    pointers_.push_back(nullptr);
    saved_ = environ;
    environ = pointers_.data();
  }
  ~ScopedWholeEnvironment() { environ = saved_; }

 private:
  std::vector<std::string> texts_;
  std::vector<char*> pointers_;
  char** saved_;
};

TEST(GetEnvValueTest, TakesTheFirstEntryWithTheExactName) {
  const ScopedWholeEnvironment environment({"Oes_Home=lower case", "OES_HOME_X=1", "OES_HOMEX",
                                            "OES_HOME=first", "OES_HOME=second", "EQ=a=b",
                                            "EMPTY=", "=nameless"});
  const std::pair<std::string, std::string> cases[] = {
      {"OES_HOME", "first"},  // not Oes_Home, OES_HOME_X or the later duplicate
      {"Oes_Home", "lower case"},
      {"OES_HOME_X", "1"},
      {"OES", ""},        // a prefix of a name is not the name
      {"OES_HOMEX", ""},  // an entry without "=" has no value
      {"EQ", "a=b"},      // the value is everything after the first "="
      {"EMPTY", ""},
      {"", ""},
      {"MISSING", ""},
  };
  for (const auto& [name, value] : cases) {
    EXPECT_EQ(GetEnvValue(name), value) << name;
  }
}

#endif  // _WIN32

TEST(GetEnvValueTest, ReadsTheLiveEnvironment) {
  const char* kName = "TVR_UTIL_TEST_VARIABLE";
  {
    const ScopedEnvironment variable(kName, "C:\\plugins; x");
    EXPECT_EQ(GetEnvValue(kName), "C:\\plugins; x");
  }
  EXPECT_EQ(GetEnvValue(kName), "");
}

// ---- FileExists ----

TEST(FileExistsTest, FilesAndFoldersExist) {
  ScratchFolder scratch;
  const fs::path root = scratch.path();
  WriteFile(root / "file", "x");
  EXPECT_TRUE(FileExists((root / "file").string()));
  EXPECT_TRUE(FileExists(root.string()));
  EXPECT_TRUE(FileExists(root.string() + "/"));
  EXPECT_FALSE(FileExists((root / "missing").string()));
  EXPECT_FALSE(FileExists(""));
#ifndef _WIN32
  fs::create_symlink("missing-target", root / "dangling");
  EXPECT_FALSE(FileExists((root / "dangling").string()));
#endif
}

// ---- ReadLinkerMajorVersion ----

// A file holding "MZ", the 32-bit little-endian PE offset at 60 and
// `version` at that offset plus 26; `size` bytes long (the rest zeros but
// byte 25, where an offset sum wrapping at 32 bits would land).
void WritePeLike(const fs::path& path, std::uint32_t pe_offset, std::uint64_t size,
                 unsigned char version) {
  {
    // The inner block closes the file, which writes out the mark before the size is changed below.
    std::ofstream file(path, std::ios::binary);
    file << "MZ";
  }
  fs::resize_file(path, size);  // sparse, so a far offset costs no disk
  // Opening for both input and output keeps the content; output alone would truncate the file.
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  const char offset_bytes[4] = {static_cast<char>(pe_offset), static_cast<char>(pe_offset >> 8),
                                static_cast<char>(pe_offset >> 16),
                                static_cast<char>(pe_offset >> 24)};
  file.seekp(60).write(offset_bytes, 4);
  // 0xFFFFFFFF + 26 wraps to 25 in 32 bits, so a reader that wrapped would return this 7 instead
  // of 0.
  file.seekp(25).put(7);
  // Writing past the end would lengthen the file and spoil the short cases: with offset 0x80 and
  // size 154 the byte would go to 154, just behind the last one.
  if (std::uint64_t{pe_offset} + 26 < size) {
    file.seekp(static_cast<std::streamoff>(pe_offset) + 26).put(static_cast<char>(version));
  }
}

TEST(ReadLinkerMajorVersionTest, ReadsTheByteAtThePeOffsetPlus26) {
  ScratchFolder scratch;
  struct Case {
    const char* name;
    std::uint32_t pe_offset;
    std::uint64_t size;
    unsigned char version;
    int expected;
  } const cases[] = {
      {"usual", 0x80, 0x200, 14, 14},
      {"high byte", 0x80, 0x200, 0xFF, 255},      // read as unsigned
      {"exact end", 0x80, 0x80 + 27, 9, 9},       // the byte is the last one
      {"offset inside header", 0, 64, 0, 0},      // byte 26 of the file itself
      {"one byte short", 0x80, 0x80 + 26, 9, 0},  // the byte is missing
      {"offset past end", 0x1000, 0x200, 9, 0},
      {"all offset bytes", 0x01020304, 0x01020304 + 27, 6, 6},  // little-endian, 4 bytes
      {"offset does not wrap", 0xFFFFFFFF, 0x200, 9, 0},        // byte 25 is not read
      {"header cut short", 0, 63, 0, 0},
      {"empty", 0, 0, 0, 0},
  };
  for (const Case& test : cases) {
    const fs::path path = fs::path(scratch.path()) / test.name;
    if (test.size >= 64) {
      WritePeLike(path, test.pe_offset, test.size, test.version);
    } else {
      WriteFile(path, std::string(test.size, 'M'));
    }
    EXPECT_EQ(ReadLinkerMajorVersion(path.string().c_str()), test.expected) << test.name;
  }
}

TEST(ReadLinkerMajorVersionTest, UnreadablePathsGiveZero) {
  ScratchFolder scratch;
  EXPECT_EQ(ReadLinkerMajorVersion(nullptr), 0);
  EXPECT_EQ(ReadLinkerMajorVersion(""), 0);
  EXPECT_EQ(ReadLinkerMajorVersion((scratch.path() + "/missing.dll").c_str()), 0);
  // On Linux a folder may open as a stream, but reading from it fails, so the header check gives
  // 0.
  EXPECT_EQ(ReadLinkerMajorVersion(scratch.path().c_str()), 0);  // a folder
}

// ---- PathFolder and GetModuleFolder ----

TEST(IsPeFileTest, OnlyFilesStartingWithMZ) {
  ScratchFolder scratch;
  const struct {
    const char* name;
    std::string bytes;
    bool expected;
  } cases[] = {
      {"mark alone", "MZ", true},
      {"mark and more", std::string("MZ\x90\0", 4), true},
      {"lower case", "mz", false},
      {"elf",
       "\x7F"
       "ELF",
       false},
      {"one byte", "M", false},
      {"empty", "", false},
      {"mark later", " MZ", false},
  };
  for (const auto& test : cases) {
    const fs::path path = fs::path(scratch.path()) / test.name;
    WriteFile(path, test.bytes);
    EXPECT_EQ(IsPeFile(path.string()), test.expected) << test.name;
  }
  EXPECT_FALSE(IsPeFile(scratch.path() + "/missing"));
  EXPECT_FALSE(IsPeFile(scratch.path()));  // a folder
  EXPECT_FALSE(IsPeFile(""));
}

TEST(PathFolderTest, KeepsEverythingUpToTheLastSeparator) {
  const std::pair<std::string, std::string> cases[] = {
#ifdef _WIN32
      {"C:\\Windows\\system32\\kernel32.dll", "C:\\Windows\\system32\\"},
      {"C:\\bin\\", "C:\\bin\\"},
      {"\\", "\\"},
      {"relative\\x", "relative\\"},
      {"C:/program/server.exe", ""},  // a slash is no separator here
#else
      {"/usr/lib/libc.so.6", "/usr/lib/"},
      {"/bin/", "/bin/"},
      {"/", "/"},
      {"relative/x", "relative/"},
      {"C:\\program\\server.exe", ""},  // a backslash is no separator here
#endif
      {"no-slash.so", ""},
      {"", ""},
  };
  for (const auto& [path, folder] : cases) {
    EXPECT_EQ(PathFolder(path), folder) << path;
  }
}

// A module every process of the system has loaded.
#ifdef _WIN32
constexpr char kSystemLibrary[] = "ntdll.dll";
#else
constexpr char kSystemLibrary[] = "libc.so.6";
#endif

TEST(GetModuleFolderTest, LoadedModuleGivesItsFolder) {
  const std::string folder = GetModuleFolder(kSystemLibrary);
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), platform::kPathSeparator);
  EXPECT_TRUE(FileExists(folder + kSystemLibrary)) << folder;
  EXPECT_NE(folder, GetModuleFolder("TvRUVUrazar.exe"));
}

TEST(GetModuleFolderTest, OtherNamesGiveTheExecutablesFolder) {
  // Partial and empty names match no module.
  const std::string program = fs::path(platform::ExecutablePath()).filename().string();
  ASSERT_FALSE(program.empty());
  for (const char* name : {"TvRUVUrazar.exe", "no-such-module.so", "libc", "so.6", ""}) {
    const std::string folder = GetModuleFolder(name);
    ASSERT_FALSE(folder.empty()) << name;
    EXPECT_EQ(folder.back(), platform::kPathSeparator) << name;
    EXPECT_TRUE(FileExists(folder + program)) << name << ": " << folder;
  }
}

// ---- GetTempSubfolder ----

class GetTempSubfolderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(temp_.empty()); }

  // `name` in the temporary folder, without and with the final separator.
  std::string In(const std::string& name) const { return temp_ + kSeparator + name; }
  std::string FolderIn(const std::string& name) const { return In(name) + kSeparator; }
  std::string UidFolder(const std::string& name) const {
    return In(name + "-" + std::to_string(platform::CurrentUserId()));
  }

  static bool IsPrivateFolderOfThisUser(const std::string& path) {
#ifdef _WIN32
    // Windows keeps who else may enter in an access list; the platform's own
    // tests check it.
    return platform::IsFolderOwnedByCurrentUser(path);
#else
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           (info.st_mode & 07777) == 0700 && info.st_uid == geteuid();
#endif
  }

  static constexpr char kSeparator = platform::kPathSeparator;
  ScratchFolder scratch_;
  // Each of these members is built from the one above it, so their order matters. Destruction runs
  // the other way, and tmpdir_ goes while the scratch folder still exists.
  const std::string temp_ = scratch_.path();
  const ScopedTmpdir tmpdir_{temp_};
};

TEST_F(GetTempSubfolderTest, CreatesAPrivateFolder) {
  EXPECT_EQ(GetTempSubfolder("TvRUVUrazar"), FolderIn("TvRUVUrazar"));
  EXPECT_TRUE(IsPrivateFolderOfThisUser(In("TvRUVUrazar")));
  // Found again as it is, contents kept.
  WriteFile(FolderIn("TvRUVUrazar") + "kept", "x");
  EXPECT_EQ(GetTempSubfolder("TvRUVUrazar"), FolderIn("TvRUVUrazar"));
  EXPECT_TRUE(fs::exists(FolderIn("TvRUVUrazar") + "kept"));
  EXPECT_FALSE(fs::exists(UidFolder("TvRUVUrazar")));
}

TEST_F(GetTempSubfolderTest, CandidatesAreTheFoldersTriedInTheirOrder) {
  EXPECT_EQ(TempSubfolderCandidates("TvRUVUrazar"),
            (std::vector<std::string>{In("TvRUVUrazar"), UidFolder("TvRUVUrazar")}));
  WriteFile(In("TvRUVUrazar"), "");
  EXPECT_EQ(GetTempSubfolder("TvRUVUrazar"), TempSubfolderCandidates("TvRUVUrazar")[1] + kSeparator);
}

TEST_F(GetTempSubfolderTest, UsesAnExistingFolderOfThisUser) {
  fs::create_directory(In("open"));
  fs::permissions(In("open"), fs::perms::owner_all | fs::perms::group_read);
  EXPECT_EQ(GetTempSubfolder("open"), FolderIn("open"));
}

#ifndef _WIN32
// Symbolic links (Windows lets only privileged accounts make them).
TEST_F(GetTempSubfolderTest, NeverUsesALinkAndCreatesNothingThroughIt) {
  const std::string target = temp_ + "/target";
  fs::create_directory(target);
  fs::create_directory_symlink(target, temp_ + "/linked");
  fs::create_symlink(temp_ + "/planted", temp_ + "/dangling");

  EXPECT_EQ(GetTempSubfolder("linked"), UidFolder("linked") + "/");
  EXPECT_TRUE(IsPrivateFolderOfThisUser(UidFolder("linked")));
  EXPECT_TRUE(fs::is_symlink(temp_ + "/linked"));
  EXPECT_TRUE(fs::is_empty(target));

  EXPECT_EQ(GetTempSubfolder("dangling"), UidFolder("dangling") + "/");
  EXPECT_FALSE(fs::exists(temp_ + "/planted"));
}
#endif  // _WIN32

TEST_F(GetTempSubfolderTest, NeverUsesAFile) {
  WriteFile(In("plain"), "content");
  EXPECT_EQ(GetTempSubfolder("plain"), UidFolder("plain") + kSeparator);
  EXPECT_TRUE(fs::is_regular_file(In("plain")));
  EXPECT_EQ(fs::file_size(In("plain")), 7u);
}

#ifndef _WIN32
// Giving a file away (chown) is POSIX's.
TEST_F(GetTempSubfolderTest, NeverUsesAnotherUsersFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a folder away needs root";
  const std::string other = temp_ + "/other";
  fs::create_directory(other);
  fs::permissions(other, fs::perms::all);
  ASSERT_EQ(chown(other.c_str(), 4242, 4242), 0);
  EXPECT_EQ(GetTempSubfolder("other"), UidFolder("other") + "/");
  EXPECT_TRUE(fs::is_empty(other));
}
#endif  // _WIN32

TEST_F(GetTempSubfolderTest, NoUsableFolderGivesEmptyText) {
#ifndef _WIN32
  fs::create_directory_symlink(temp_, temp_ + "/both");
  fs::create_directory_symlink(temp_, UidFolder("both"));
  EXPECT_EQ(GetTempSubfolder("both"), "");
#endif
  WriteFile(In("files"), "");
  WriteFile(UidFolder("files"), "");
  EXPECT_EQ(GetTempSubfolder("files"), "");
}

TEST_F(GetTempSubfolderTest, MissingTemporaryFolderGivesEmptyText) {
  const ScopedTmpdir missing{In("missing")};
  EXPECT_EQ(GetTempSubfolder("TvRUVUrazar"), "");
  EXPECT_FALSE(fs::exists(In("missing")));
}

TEST_F(GetTempSubfolderTest, TrailingSeparatorsOfTheTemporaryFolderAreNotDoubled) {
  const ScopedTmpdir trailing{temp_ + kSeparator + kSeparator};
  EXPECT_EQ(GetTempSubfolder("sub"), FolderIn("sub"));
}

#ifndef _WIN32
// Where POSIX falls back to; Windows has its own order of variables.
TEST_F(GetTempSubfolderTest, UnsetOrRelativeTmpdirMeansSlashTmp) {
  const std::string name = "tvr_util_test_" + std::to_string(getpid());
  for (const std::optional<std::string>& value :
       {std::optional<std::string>{}, std::optional<std::string>{"relative/tmp"},
        std::optional<std::string>{""}}) {
    const ScopedTmpdir tmpdir{value};
    EXPECT_EQ(GetTempSubfolder(name), "/tmp/" + name + "/") << value.value_or("(unset)");
    EXPECT_TRUE(IsPrivateFolderOfThisUser("/tmp/" + name));
    fs::remove("/tmp/" + name);
  }
}
#endif  // _WIN32

}  // namespace
