// CheckTrustedCodeFile on files and folders laid out in a scratch folder
// with the access control lists of each case. The scratch folder lies in the
// user's temporary folder, which only the user, SYSTEM and Administrators may
// change, so the layouts decide the outcome.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/trusted_code_file_cases.h"
#include "platform/windows/access_list_test_support.h"
#include "scratch_folder.h"

namespace {

namespace fs = std::filesystem;

// Access control lists, in SDDL, that add an entry for Everyone (WD) to
// what the entry inherits from its folder.
constexpr wchar_t kEveryoneWrites[] = L"D:(A;;FRFW;;;WD)";
constexpr wchar_t kEveryoneAddsFiles[] = L"D:(A;;0x1200a9;;;WD)(A;;0x2;;;WD)";
constexpr wchar_t kEveryoneDeletesEntries[] = L"D:(A;;0x1200a9;;;WD)(A;;0x40;;;WD)";
constexpr wchar_t kEveryoneChangesTheList[] = L"D:(A;;WD;;;WD)";
constexpr wchar_t kEveryoneReads[] = L"D:(A;;FR;;;WD)";
constexpr wchar_t kInheritOnlyWrite[] = L"D:(A;OICIIO;FA;;;WD)";
constexpr wchar_t kNoList[] = L"";

// One entry of a layout, relative to the case's own folder.
struct Entry {
  bool folder;
  std::string path;
  const wchar_t* dacl = nullptr;  // added to what it inherits; none keeps it
};

Entry Folder(std::string path, const wchar_t* dacl = nullptr) {
  return {true, std::move(path), dacl};
}
Entry File(std::string path, const wchar_t* dacl = nullptr) {
  return {false, std::move(path), dacl};
}

using Case = trusted_code_file_cases::Case<Entry>;

class TrustedCodeFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(scratch_.path().empty()); }

  // The case's folder as the system spells it once resolved (the temporary
  // folder may be named by a short or a differently cased name).
  std::string Resolved(const std::string& root) {
    std::ofstream(root + "\\probe.dll") << "code";
    const platform::CodeFileTrust probe = platform::CheckTrustedCodeFile(root + "\\probe.dll");
    EXPECT_TRUE(probe.trusted) << probe.reason;
    fs::remove(root + "\\probe.dll");
    return probe.resolved_path.substr(0, probe.resolved_path.rfind('\\'));
  }

  // Lays out `c` in a folder of its own and checks its path.
  void Run(const Case& c) {
    SCOPED_TRACE(c.name);
    const std::string root = scratch_.path() + "\\" + c.name;
    ASSERT_TRUE(fs::create_directory(root));
    const std::string resolved_root = Resolved(root);
    for (const Entry& entry : c.layout) {
      const std::string path = root + "\\" + entry.path;
      if (entry.folder) {
        ASSERT_TRUE(fs::create_directory(path)) << path;
      } else {
        std::ofstream(path) << "code";
      }
    }
    // Lists once everything exists, so that a folder's list never stands in
    // the way of filling it.
    for (const Entry& entry : c.layout) {
      if (entry.dacl == nullptr) continue;
      ASSERT_TRUE(SetAccessList(root + "\\" + entry.path, entry.dacl[0] ? entry.dacl : nullptr));
    }

    trusted_code_file_cases::ExpectOutcome(c, root, resolved_root);
  }

  ScratchFolder scratch_;
};

TEST_F(TrustedCodeFileTest, AccessListsKindsAndPathsDecide) {
  const Case cases[] = {
      {"plain", {Folder("lib"), File("lib\\a.dll")}, "lib\\a.dll", true, "@\\lib\\a.dll"},
      {"readers",
       {Folder("lib", kEveryoneReads), File("lib\\a.dll", kEveryoneReads)},
       "lib\\a.dll",
       true,
       "@\\lib\\a.dll"},
      {"file_everyone",
       {File("a.dll", kEveryoneWrites)},
       "a.dll",
       false,
       "file is writable by Everyone"},
      {"folder_everyone",
       {Folder("lib", kEveryoneWrites), File("lib\\a.dll")},
       "lib\\a.dll",
       false,
       "folder @\\lib is writable by Everyone"},
      // A DLL planted beside the file would be loaded for it.
      {"folder_adds_files",
       {Folder("lib", kEveryoneAddsFiles), File("lib\\a.dll")},
       "lib\\a.dll",
       false,
       "folder @\\lib is writable by Everyone"},
      // A folder anywhere above counts, not only the file's own.
      {"higher_folder",
       {Folder("open", kEveryoneWrites), Folder("open\\lib"), File("open\\lib\\a.dll")},
       "open\\lib\\a.dll",
       false,
       "folder @\\open is writable by Everyone"},
      {"slashes_and_dots",
       {Folder("lib"), Folder("other"), File("lib\\a.dll")},
       "other/..\\.\\lib/a.dll",
       true,
       "@\\lib\\a.dll"},
      {"missing", {Folder("lib")}, "lib\\a.dll", false, "no such file"},
      {"missing_folder", {}, "lib\\a.dll", false, "no such file"},
      {"file_as_folder", {File("a.dll")}, "a.dll\\b.dll", false, "no such file"},
      {"folder", {Folder("lib.dll")}, "lib.dll", false, "not a regular file"},
  };
  for (const Case& c : cases) Run(c);
}

// Wine keeps no access control lists: it shows a file's mode bits as one and
// turns a list it is given into mode bits, so rights that have no mode bit
// of their own (changing the list, removing entries, adding files only),
// entries for new files only and a missing list cannot be set up there.
TEST_F(TrustedCodeFileTest, RightsWithoutAModeBitDecide) {
  if (RunsOnWine()) GTEST_SKIP() << "Wine shows access lists as mode bits";
  const Case cases[] = {
      {"file_list",
       {File("a.dll", kEveryoneChangesTheList)},
       "a.dll",
       false,
       "file is writable by Everyone"},
      {"higher_deletes",
       {Folder("open", kEveryoneDeletesEntries), Folder("open\\lib"), File("open\\lib\\a.dll")},
       "open\\lib\\a.dll",
       false,
       "folder @\\open is writable by Everyone"},
      // As in a POSIX folder with the sticky bit: others may add entries
      // above the file's folder (the root of a drive lets every user add
      // folders) but not replace those on the path.
      {"higher_adds_files",
       {Folder("shared", kEveryoneAddsFiles), Folder("shared\\lib"), File("shared\\lib\\a.dll")},
       "shared\\lib\\a.dll",
       true,
       "@\\shared\\lib\\a.dll"},
      // Passed on to what is created inside only, not in force for the
      // folder itself (the file, made before, inherits nothing of it).
      {"inherit_only",
       {Folder("lib", kInheritOnlyWrite), File("lib\\a.dll")},
       "lib\\a.dll",
       true,
       "@\\lib\\a.dll"},
      // No list at all lets everybody do anything.
      {"no_list", {File("a.dll", kNoList)}, "a.dll", false, "file is writable by Everyone"},
  };
  for (const Case& c : cases) Run(c);
}

TEST_F(TrustedCodeFileTest, SystemLibrariesAreTrusted) {
  wchar_t system_folder[MAX_PATH];
  ASSERT_NE(GetSystemDirectoryW(system_folder, MAX_PATH), 0u);
  const std::string kernel = platform::Narrow(system_folder) + "\\kernel32.dll";
  const platform::CodeFileTrust trust = platform::CheckTrustedCodeFile(kernel);
  EXPECT_TRUE(trust.trusted) << trust.reason;
}

TEST_F(TrustedCodeFileTest, FilesOfOtherOwnersAreRefused) {
  const std::string file = scratch_.path() + "\\a.dll";
  std::ofstream(file) << "code";
  if (!SetOwner(file, L"S-1-5-32-545")) GTEST_SKIP() << "this process can give no file away";
  const platform::CodeFileTrust trust = platform::CheckTrustedCodeFile(file);
  EXPECT_FALSE(trust.trusted);
  EXPECT_EQ(trust.reason, "file is owned by BUILTIN\\Users");
}

}  // namespace
