// CheckTrustedCodeFile on files and folders laid out in a scratch folder with
// the modes, links and owners of each case. The scratch folder lies in the
// temporary folder, which is trusted (root's, sticky), and is private to the
// user running the tests, so the layouts decide the outcome.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/trusted_code_file_cases.h"
#include "scratch_folder.h"

namespace {

namespace fs = std::filesystem;

// An owner no account on a test machine has.
constexpr uid_t kStranger = 54321;

// One entry of a layout. Paths are relative to the case's own folder; "@" in
// a link target stands for that folder.
struct Entry {
  enum Kind { kFolder, kFile, kLink, kFifo } kind;
  std::string path;
  mode_t mode = 0;          // of folders, files and fifos
  std::string target;       // of links
  uid_t owner = uid_t(-1);  // changed only when given
};

Entry Folder(std::string path, mode_t mode = 0755, uid_t owner = uid_t(-1)) {
  return {Entry::kFolder, std::move(path), mode, "", owner};
}
Entry File(std::string path, mode_t mode = 0644, uid_t owner = uid_t(-1)) {
  return {Entry::kFile, std::move(path), mode, "", owner};
}
Entry Link(std::string path, std::string target, uid_t owner = uid_t(-1)) {
  return {Entry::kLink, std::move(path), 0, std::move(target), owner};
}
Entry Fifo(std::string path) { return {Entry::kFifo, std::move(path), 0644, "", uid_t(-1)}; }

using Case = trusted_code_file_cases::Case<Entry>;
using trusted_code_file_cases::Expand;

class TrustedCodeFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(scratch_.path().empty()); }

  // Lays out `c` in a folder of its own and checks its path.
  void Run(const Case& c) {
    SCOPED_TRACE(c.name);
    const std::string root = scratch_.path() + "/" + c.name;
    ASSERT_TRUE(fs::create_directory(root));
    for (const Entry& entry : c.layout) {
      const std::string path = root + "/" + entry.path;
      switch (entry.kind) {
        case Entry::kFolder:
          ASSERT_TRUE(fs::create_directory(path)) << path;
          break;
        case Entry::kFile:
          std::ofstream(path) << "code";
          break;
        case Entry::kLink:
          fs::create_symlink(Expand(entry.target, root), path);
          break;
        case Entry::kFifo:
          ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << path;
          break;
      }
    }
    // Modes and owners once everything exists, deepest entries first, so a
    // folder's own mode never stands in the way of filling it; chmod makes
    // the umask play no part.
    for (auto entry = c.layout.rbegin(); entry != c.layout.rend(); ++entry) {
      const std::string path = root + "/" + entry->path;
      if (entry->kind != Entry::kLink) {
        ASSERT_EQ(chmod(path.c_str(), entry->mode), 0) << path;
      }
      if (entry->owner != uid_t(-1)) {
        ASSERT_EQ(lchown(path.c_str(), entry->owner, -1), 0) << path;
      }
    }

    trusted_code_file_cases::ExpectOutcome(c, root, root);
  }

  ScratchFolder scratch_;
};

TEST_F(TrustedCodeFileTest, ModesKindsAndLinksDecide) {
  const Case cases[] = {
      {"plain", {Folder("lib"), File("lib/a.so")}, "lib/a.so", true, "@/lib/a.so"},
      {"private", {Folder("lib", 0700), File("lib/a.so", 0400)}, "lib/a.so", true, "@/lib/a.so"},
      {"file_others", {File("a.so", 0646)}, "a.so", false, "file is writable by others"},
      {"file_group", {File("a.so", 0664)}, "a.so", false, "file is writable by group"},
      {"folder_others",
       {Folder("lib", 0757), File("lib/a.so")},
       "lib/a.so",
       false,
       "folder @/lib is writable by others"},
      {"folder_group",
       {Folder("lib", 0775), File("lib/a.so")},
       "lib/a.so",
       false,
       "folder @/lib is writable by group"},
      // A folder anywhere above counts, not only the file's own.
      {"higher_folder",
       {Folder("open", 0777), Folder("open/lib"), File("open/lib/a.so")},
       "open/lib/a.so",
       false,
       "folder @/open is writable by others"},
      {"sticky",
       {Folder("shared", 01777), File("shared/a.so")},
       "shared/a.so",
       true,
       "@/shared/a.so"},
      {"sticky_open_file",
       {Folder("shared", 01777), File("shared/a.so", 0666)},
       "shared/a.so",
       false,
       "file is writable by others"},
      {"sticky_open_folder",
       {Folder("shared", 01777), Folder("shared/lib", 0777), File("shared/lib/a.so")},
       "shared/lib/a.so",
       false,
       "folder @/shared/lib is writable by others"},
      // What counts is the file a link leads to and the folders above it.
      {"link_from_open_folder",
       {Folder("safe"), File("safe/a.so"), Folder("open", 0777), Link("open/a.so", "@/safe/a.so")},
       "open/a.so",
       true,
       "@/safe/a.so"},
      {"link_into_open_folder",
       {Folder("open", 0777), File("open/a.so"), Folder("safe"), Link("safe/a.so", "@/open/a.so")},
       "safe/a.so",
       false,
       "folder @/open is writable by others"},
      {"relative_link",
       {Folder("lib"), File("lib/a.so.1"), Link("lib/a.so", "a.so.1")},
       "lib/a.so",
       true,
       "@/lib/a.so.1"},
      {"dots_and_slashes",
       {Folder("lib"), Folder("other"), File("lib/a.so")},
       "other/..//./lib/a.so",
       true,
       "@/lib/a.so"},
      {"missing", {Folder("lib")}, "lib/a.so", false, "no such file"},
      {"missing_folder", {}, "lib/a.so", false, "no such file"},
      {"file_as_folder", {File("a.so")}, "a.so/b.so", false, "no such file"},
      {"dangling_link", {Link("a.so", "@/gone.so")}, "a.so", false, "no such file"},
      {"folder", {Folder("lib.so")}, "lib.so", false, "not a regular file"},
      {"fifo", {Fifo("a.so")}, "a.so", false, "not a regular file"},
      {"link_loop",
       {Link("a.so", "@/b.so"), Link("b.so", "@/a.so")},
       "a.so",
       false,
       "the path cannot be resolved: Too many levels of symbolic links"},
  };
  for (const Case& c : cases) Run(c);
}

TEST_F(TrustedCodeFileTest, APathLongerThanTheSystemTakesIsRefused) {
  const platform::CodeFileTrust trust =
      platform::CheckTrustedCodeFile("/" + std::string(PATH_MAX, 'a'));
  EXPECT_FALSE(trust.trusted);
  EXPECT_EQ(trust.reason, "the path cannot be resolved: File name too long");
}

TEST_F(TrustedCodeFileTest, SystemLibrariesAreTrusted) {
  // Installed by the system's package manager: root's files in root's folders.
  const platform::CodeFileTrust trust = platform::CheckTrustedCodeFile("/bin/sh");
  EXPECT_TRUE(trust.trusted) << trust.reason;
}

// Other owners need root to set up.
TEST_F(TrustedCodeFileTest, FilesAndFoldersOfOtherUsersAreRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
  const Case cases[] = {
      {"file_of_stranger",
       {File("a.so", 0644, kStranger)},
       "a.so",
       false,
       "file is owned by uid 54321"},
      {"folder_of_stranger",
       {Folder("lib", 0755, kStranger), File("lib/a.so")},
       "lib/a.so",
       false,
       "folder @/lib is owned by uid 54321"},
      // The sticky bit protects entries only from users other than the
      // folder's owner.
      {"sticky_of_stranger",
       {Folder("shared", 01777, kStranger), File("shared/a.so")},
       "shared/a.so",
       false,
       "folder @/shared is owned by uid 54321"},
      // A link's own owner does not matter, only its target's.
      {"link_of_stranger",
       {Folder("lib"), File("lib/a.so"), Link("lib/b.so", "@/lib/a.so", kStranger)},
       "lib/b.so",
       true,
       "@/lib/a.so"},
  };
  for (const Case& c : cases) Run(c);
}

}  // namespace
