#include "util/buffered_rolling_file_appender.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <log4cpp/LoggingEvent.hh>
#include <log4cpp/PatternLayout.hh>
#include <log4cpp/Priority.hh>
#include <log4cpp/RollingFileAppender.hh>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#ifndef _WIN32
#include "tests/file_access.h"
#endif

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened also reads as "", so an empty result alone does not prove that the
// file exists.
std::string ReadWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every file of `folder` with its content.
std::map<std::string, std::string> FilesIn(const fs::path& folder) {
  // Directory iteration has no fixed order; the map sorts by name, which makes two folders
  // comparable with ==.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    files[entry.path().filename().string()] = ReadWholeFile(entry.path());
  }
  return files;
}

// `lines` as the appender leaves them in its file: log4cpp opens the file in
// text mode, which on Windows writes each line feed as CR LF.
std::string Written(const std::string& lines) {
#ifdef _WIN32
  std::string text;
  for (const char c : lines) text += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return text;
#else
  return lines;
#endif
}

log4cpp::LoggingEvent Event(const std::string& message) {
  return log4cpp::LoggingEvent("q4rframe", message, "", log4cpp::Priority::INFO);
}

// The message alone and a line feed: line lengths are easy to choose.
log4cpp::Layout* MessageLayout() {
  // setLayout hands the layout to the appender, which deletes it; hence the plain new without a
  // matching delete here.
  auto* layout = new log4cpp::PatternLayout();
  layout->setConversionPattern("%m\n");
  return layout;
}

class BufferedRollingFileAppenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ =
        fs::temp_directory_path() / ("tvr_buffered_" + std::to_string(std::random_device{}()));
    fs::create_directories(folder_);
    path_ = folder_ / "test.log";
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::unique_ptr<BufferedRollingFileAppender> Open(const fs::path& path,
                                                    std::size_t max_file_size = 1 << 30,
                                                    unsigned int max_backup_index = 1,
                                                    mode_t mode = 0644) {
    auto appender = std::make_unique<BufferedRollingFileAppender>(
        "buffered", path.string(), max_file_size, max_backup_index, /*append=*/true, mode);
    appender->setLayout(MessageLayout());
    return appender;
  }

  fs::path folder_;
  fs::path path_;
};

TEST_F(BufferedRollingFileAppenderTest, LinesReachTheFileWhenFlushed) {
  const auto appender = Open(path_);
  appender->doAppend(Event("first"));
  appender->doAppend(Event("second"));
  EXPECT_EQ(ReadWholeFile(path_), "");
  appender->Flush();
  EXPECT_EQ(ReadWholeFile(path_), Written("first\nsecond\n"));
  appender->doAppend(Event("third"));
  appender->Flush();
  EXPECT_EQ(ReadWholeFile(path_), Written("first\nsecond\nthird\n"));
}

TEST_F(BufferedRollingFileAppenderTest, AppendsToWhatTheFileHolds) {
  std::ofstream(path_, std::ios::binary) << "old\n";
  const auto appender = Open(path_);
  appender->doAppend(Event("new"));
  appender->Flush();
  EXPECT_EQ(ReadWholeFile(path_), "old\n" + Written("new\n"));
}

TEST_F(BufferedRollingFileAppenderTest, DestroyingWritesWhatIsLeft) {
  Open(path_)->doAppend(Event("left over"));
  EXPECT_EQ(ReadWholeFile(path_), Written("left over\n"));
}

TEST_F(BufferedRollingFileAppenderTest, CloseAndReopenWriteWhatIsLeftFirst) {
  const auto appender = Open(path_);
  appender->doAppend(Event("before reopen"));
  EXPECT_TRUE(appender->reopen());
  EXPECT_EQ(ReadWholeFile(path_), Written("before reopen\n"));
  appender->doAppend(Event("before close"));
  appender->close();
  EXPECT_EQ(ReadWholeFile(path_), Written("before reopen\nbefore close\n"));
}

TEST_F(BufferedRollingFileAppenderTest, AFullBufferIsWrittenWithoutFlush) {
  const auto appender = Open(path_);
  const std::string message(999, 'x');  // 1000 bytes a line
  const std::size_t lines = BufferedRollingFileAppender::kBufferBytes / 1000 + 1;
  std::string expected;
  for (std::size_t i = 0; i < lines; ++i) {
    appender->doAppend(Event(message));
    expected += message + "\n";
  }
  // The last line did not fit: everything before it was written.
  EXPECT_EQ(ReadWholeFile(path_), Written(expected.substr(0, expected.size() - 1000)));
  appender->Flush();
  EXPECT_EQ(ReadWholeFile(path_), Written(expected));
}

TEST_F(BufferedRollingFileAppenderTest, ALineLargerThanTheBufferKeepsItsPlace) {
  const auto appender = Open(path_);
  const std::string huge(BufferedRollingFileAppender::kBufferBytes + 10, 'h');
  appender->doAppend(Event("before"));
  appender->doAppend(Event(huge));
  appender->doAppend(Event("after"));
  appender->Flush();
  EXPECT_EQ(ReadWholeFile(path_), Written("before\n" + huge + "\nafter\n"));
}

TEST_F(BufferedRollingFileAppenderTest, CrashWriteWritesTheCollectedLines) {
  const auto appender = Open(path_);
  appender->doAppend(Event("logged before the crash"));
  appender->WritePendingAtCrash();
  EXPECT_EQ(ReadWholeFile(path_), Written("logged before the crash\n"));
}

#ifndef _WIN32
// POSIX access rights (Windows keeps an access list, which the platform's
// own tests check).
// A private file stays private whatever the umask lets through, and a file
// that grants more when the appender opens it is narrowed: at the start, on
// reopen (after someone widened it meanwhile) and after each roll-over, whose
// backup is the file that was open.
TEST_F(BufferedRollingFileAppenderTest, EveryFileItOpensHasAtMostItsMode) {
  const ScopedUmask no_umask(0);
  constexpr std::size_t kMaxFileSize = 100;
  std::ofstream(path_, std::ios::binary) << "from before\n";
  fs::permissions(path_, static_cast<fs::perms>(0666));
  const auto appender = Open(path_, kMaxFileSize, 2, 0600);
  EXPECT_EQ(Permissions(path_), 0600u) << "narrowed at the start";

  fs::permissions(path_, static_cast<fs::perms>(0644));
  EXPECT_TRUE(appender->reopen());
  EXPECT_EQ(Permissions(path_), 0600u) << "narrowed on reopen";

  // Rights the mode grants are never added.
  fs::permissions(path_, static_cast<fs::perms>(0400));
  EXPECT_TRUE(appender->reopen());
  EXPECT_EQ(Permissions(path_), 0400u);
  fs::permissions(path_, static_cast<fs::perms>(0600));

  for (int i = 0; i < 10; ++i) appender->doAppend(Event(std::string(40, 'x')));
  appender->Flush();
  const std::map<std::string, std::string> files = FilesIn(folder_);
  ASSERT_EQ(files.size(), 3u) << "two roll-overs";
  for (const auto& [name, content] : files) EXPECT_EQ(Permissions(folder_ / name), 0600u) << name;
}

TEST_F(BufferedRollingFileAppenderTest, AModeThatGrantsMoreLeavesTheFileAsItIs) {
  std::ofstream(path_, std::ios::binary) << "";
  fs::permissions(path_, static_cast<fs::perms>(0640));
  const auto appender = Open(path_, 1 << 30, 1, 0644);
  EXPECT_EQ(Permissions(path_), 0640u);
}

#endif  // _WIN32

// The same lines through log4cpp's own rolling appender and through the
// buffered one, flushed at odd moments, leave the same files with the same
// names and contents: the roll-overs happen at the same lines.
TEST_F(BufferedRollingFileAppenderTest, RollsAtTheSameLinesToTheSameNamesAsLog4cpp) {
  constexpr std::size_t kMaxFileSize = 1000;
  for (const unsigned int backups : {1u, 3u}) {
    SCOPED_TRACE(backups);
    // Separate folders let both appenders use the name test.log, so the backup names can be
    // compared directly.
    const fs::path plain_folder = folder_ / ("plain" + std::to_string(backups));
    const fs::path buffered_folder = folder_ / ("buffered" + std::to_string(backups));
    fs::create_directories(plain_folder);
    fs::create_directories(buffered_folder);
    // Both start from a file that already holds something.
    std::ofstream(plain_folder / "test.log", std::ios::binary) << "earlier run\n";
    // These 12 bytes must count towards the limit: the first event adds 1000, giving 1012, and
    // rolls the file over at once.
    std::ofstream(buffered_folder / "test.log", std::ios::binary) << "earlier run\n";
    log4cpp::RollingFileAppender plain("plain", (plain_folder / "test.log").string(), kMaxFileSize,
                                       backups, /*append=*/true, 0644);
    plain.setLayout(MessageLayout());
    const auto buffered = Open(buffered_folder / "test.log", kMaxFileSize, backups);
    // The fixed seed repeats the same lengths on each run, so a failure can be reproduced.
    std::mt19937 random(7);
    for (int i = 0; i < 300; ++i) {
      // Lengths around the size that just reaches the limit, and some exact hits.
      const std::size_t length = i % 50 == 0 ? kMaxFileSize - 1 : random() % 120;
      const log4cpp::LoggingEvent event =
          Event(std::string(length, static_cast<char>('a' + i % 26)));
      plain.doAppend(event);
      buffered->doAppend(event);
      // 37 and 50 share no factor, so flushes fall at shifting places between the long lines; a
      // flush must not move a roll-over.
      if (i % 37 == 0) buffered->Flush();
    }
    buffered->Flush();
    const std::map<std::string, std::string> files = FilesIn(plain_folder);
    // Two folders that never rolled over would also be equal; the count, the current file plus its
    // backups, rules that out.
    EXPECT_EQ(files.size(), backups + 1) << "every backup was made";
    EXPECT_EQ(FilesIn(buffered_folder), files);
  }
}

}  // namespace
