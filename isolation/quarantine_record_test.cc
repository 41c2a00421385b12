#include "isolation/quarantine_record.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/dynamic_library.h"
#include "tests/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::trunc) << text;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(QuarantineRecordTest, HoldsALibraryUntilItsFileChangesOrTheRecordIsCleared) {
  ScratchFolder folder;
  const std::string library = folder.path() + "/libfaulty.so";
  const std::string other = folder.path() + "/libgood.so";
  WriteFile(library, "first build");
  WriteFile(other, "good");
  const QuarantineRecord record(folder.path() + "/record");

  EXPECT_FALSE(record.Holds(library));
  EXPECT_EQ(record.Add(library), "");
  EXPECT_TRUE(record.Holds(library));
  EXPECT_FALSE(record.Holds(other));

  // A new build of the library is not the one that was quarantined.
  WriteFile(library, "second, longer build");
  EXPECT_FALSE(record.Holds(library));

  EXPECT_EQ(record.Add(library), "");
  EXPECT_EQ(record.Clear(), "");
  EXPECT_FALSE(record.Holds(library));
}

TEST(QuarantineRecordTest, NoRecordRecordsNothingAndSaysNothing) {
  const QuarantineRecord none{std::string()};
  EXPECT_EQ(none.Clear(), "");
  EXPECT_EQ(none.Add("/lib/x.so"), "");
  EXPECT_FALSE(none.Holds("/lib/x.so"));
}

// What another user could leave in the record's place in a shared folder: a
// link to a file the server may write (here one of the test's own, already
// holding a line the record would hold), a FIFO, a folder, a second name of
// a file elsewhere. None is emptied, written, waited for or believed, and
// each refusal says why.
TEST(QuarantineRecordTest, AFileInItsPlaceThatIsNotItsOwnIsLeftAlone) {
  ScratchFolder folder;
  const std::string library = folder.path() + "/libfaulty.so";
  WriteFile(library, "build");
  const std::string victim = folder.path() + "/victim";
  const std::string record_path = folder.path() + "/record";
  {
    // The victim holds exactly what a record of the library would hold.
    const QuarantineRecord genuine(victim);
    ASSERT_EQ(genuine.Add(library), "");
    ASSERT_TRUE(genuine.Holds(library));
  }
  const std::string victim_text = ReadFile(victim);

  struct Case {
    std::string name;
    void (*plant)(const std::string& victim, const std::string& place);
    std::string refusal;
    bool holds;
  };
  const std::vector<Case> cases = {
#ifndef _WIN32
      // Windows lets only privileged accounts make links and has no FIFOs.
      {"symbolic link",
       [](const std::string& v, const std::string& p) { fs::create_symlink(v, p); },
       "it is a symbolic link", false},
      {"FIFO",
       [](const std::string&, const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0666), 0); },
       "it is not a regular file", false},
#endif
      {"folder", [](const std::string&, const std::string& p) { fs::create_directory(p); },
       "it is not a regular file", false},
      // Read as it is (a listing may read another user's record), never written.
      {"hard link",
       [](const std::string& v, const std::string& p) { fs::create_hard_link(v, p); },
       "it has 2 names", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(record_path);
    c.plant(victim, record_path);
    const QuarantineRecord record(record_path);
    const std::string refusal = "Quarantine record " + record_path + " is not used: " + c.refusal;
    EXPECT_EQ(record.Clear(), refusal);
    EXPECT_EQ(record.Add(folder.path() + "/libother.so"), refusal);
    EXPECT_EQ(record.Holds(library), c.holds);
    EXPECT_EQ(ReadFile(victim), victim_text);
  }
}

#ifndef _WIN32
// Giving a file away (chown) is POSIX's.
TEST(QuarantineRecordTest, AnotherUsersFileIsReadButNeverWritten) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
  ScratchFolder folder;
  const std::string library = folder.path() + "/libfaulty.so";
  WriteFile(library, "build");
  const std::string record_path = folder.path() + "/record";
  const QuarantineRecord record(record_path);
  ASSERT_EQ(record.Add(library), "");
  ASSERT_EQ(chown(record_path.c_str(), 4242, 4242), 0);
  const std::string text = ReadFile(record_path);

  const std::string refusal =
      "Quarantine record " + record_path + " is not used: it is owned by uid 4242";
  EXPECT_EQ(record.Clear(), refusal);
  EXPECT_EQ(record.Add(folder.path() + "/libother.so"), refusal);
  EXPECT_EQ(ReadFile(record_path), text);
  // An administrator's listing reads a service's record.
  EXPECT_TRUE(record.Holds(library));
}
#endif  // _WIN32

TEST(QuarantineRecordTest, AMissingFolderIsSaid) {
  ScratchFolder folder;
  const QuarantineRecord record = QuarantineRecord::InFolder(folder.path() + "/missing");
#ifdef _WIN32
  // The record's name joined with the system's separator; the system's text.
  constexpr int kPathNotFound = 3;  // ERROR_PATH_NOT_FOUND
  EXPECT_EQ(record.Clear(), "Quarantine record " + folder.path() +
                                "/missing\\quarantined-providers is not used: " +
                                platform::SystemErrorText(kPathNotFound));
#else
  EXPECT_EQ(record.Clear(), "Quarantine record " + folder.path() +
                                "/missing/quarantined-providers is not used: No such file or "
                                "directory");
#endif
  EXPECT_FALSE(fs::exists(folder.path() + "/missing"));
}

}  // namespace
