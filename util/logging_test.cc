#include "util/logging.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <log4cpp/Category.hh>
#include <log4cpp/StringQueueAppender.hh>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "platform/file_system.h"
#ifndef _WIN32
#include "tests/file_access.h"
#endif
#include "tests/log_file_reader.h"
#include "tests/scratch_folder.h"
#include "util/file_utils.h"

namespace {

namespace fs = std::filesystem;

class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("tvr_logging_" + std::to_string(std::random_device{}()));
    fs::create_directories(folder_);
    log_path_ = folder_ / "TvRUVUrazar.log";
  }

  void TearDown() override {
    tmpdir_.reset();
    ReleaseLogFile();
    fs::remove_all(folder_);
  }

  // Points the temporary folder at a fresh folder of this test.
  fs::path UseOwnTempFolder() {
    const fs::path tmp = folder_ / "tmp";
    fs::create_directories(tmp);
    tmpdir_.emplace(tmp.string());
    return tmp;
  }

  // A regular file: any path below it cannot be opened.
  fs::path MakePlainFile() {
    const fs::path file = folder_ / "plain";
    std::ofstream(file) << "not a folder";
    return file;
  }

  fs::path folder_;
  fs::path log_path_;
  // The temporary folder a test chose, until the test ends.
  std::optional<ScopedTmpdir> tmpdir_;
};

TEST_F(LoggingTest, WrappersWriteAtTheirPrioritiesWithFormatting) {
  SetupLogging(log_path_.string());
  setLogLevel("DEBUG");
  LogDebug("debug %d", 7);
  LogInfo("info %s", "text");
  LogWarn("warn %.2f", 1.5);
  LogError("error %c%c", 'o', 'k');
  EXPECT_EQ(ReadLogFile(log_path_), (std::vector<LogLine>{{"DEBUG", "debug 7"},
                                                          {"INFO", "info text"},
                                                          {"WARN", "warn 1.50"},
                                                          {"ERROR", "error ok"}}));
}

TEST_F(LoggingTest, LogSinkMapsLevelsToPriorities) {
  SetupLogging(log_path_.string());
  setLogLevel("DEBUG");
  const std::vector<std::pair<int, std::string>> cases = {{0, "ERROR"}, {1, "WARN"}, {2, "INFO"},
                                                          {3, "DEBUG"}, {7, "INFO"}, {-1, "INFO"}};
  std::vector<LogLine> expected;
  for (const auto& [level, priority] : cases) {
    const std::string message = "level " + std::to_string(level);
    LogSink(level, message);
    expected.push_back({priority, message});
  }
  EXPECT_EQ(ReadLogFile(log_path_), expected);
}

TEST_F(LoggingTest, LogSinkMessageIsNotAFormat) {
  SetupLogging(log_path_.string());
  const std::string message = "100%d done %s %n %%";
  LogSink(2, message);
  EXPECT_EQ(ReadLogFile(log_path_), (std::vector<LogLine>{{"INFO", message}}));
}

// A provider's text may hold zero bytes: its line ends at the first, as it
// did when messages went through "%s", whatever follows it.
TEST_F(LoggingTest, LogSinkMessageEndsAtItsFirstZeroByte) {
  SetupLogging(log_path_.string());
  LogSink(2, std::string("seal\0\nERROR\tforged", 18));
  LogSink(0, std::string("\0hidden", 7));
  LogSink(1, "whole");
  EXPECT_EQ(ReadLogFile(log_path_),
            (std::vector<LogLine>{{"INFO", "seal"}, {"ERROR", ""}, {"WARN", "whole"}}));
}

TEST_F(LoggingTest, ControlCharactersInMessagesAreWrittenEscapedOnOneLine) {
  SetupLogging(log_path_.string());
  const std::string forged = "INFO\t2024-01-02 03:04:05,006 [ERROR] forged";
  LogSink(2, "OESName x\n" + forged);
  LogInfo("OESName %s", ("y\r\n" + forged).c_str());
  LogError("bell\a escape\x1b[0m tab\tkept");
  // Each message is one line of the file, its escaped text visible; a line
  // of another shape would fail ReadLogFile.
  EXPECT_EQ(ReadLogFile(log_path_),
            (std::vector<LogLine>{{"INFO", "OESName x\\n" + forged},
                                  {"INFO", "OESName y\\r\\n" + forged},
                                  {"ERROR", "bell\\x07 escape\\x1b[0m tab\tkept"}}));
}

TEST_F(LoggingTest, PriorityIsInfoAfterSetup) {
  SetupLogging(log_path_.string());
  LogDebug("hidden");
  LogSink(3, "hidden too");
  LogInfo("shown");
  EXPECT_EQ(ReadLogFile(log_path_), (std::vector<LogLine>{{"INFO", "shown"}}));
}

TEST_F(LoggingTest, SetLogLevelTakesPriorityNames) {
  SetupLogging(log_path_.string());
  setLogLevel("ERROR");
  LogWarn("hidden");
  LogError("shown");
  setLogLevel("DEBUG");
  LogDebug("debug shown");
  EXPECT_EQ(ReadLogFile(log_path_),
            (std::vector<LogLine>{{"ERROR", "shown"}, {"DEBUG", "debug shown"}}));
}

TEST_F(LoggingTest, UnknownLevelNameWarnsAndKeepsPriority) {
  SetupLogging(log_path_.string());
  setLogLevel("DEBUG");
  setLogLevel("BOGUS");
  LogDebug("still debug");
  EXPECT_EQ(ReadLogFile(log_path_),
            (std::vector<LogLine>{{"WARN", "setLogLevel error. invalid level value"},
                                  {"DEBUG", "still debug"}}));
}

TEST_F(LoggingTest, NothingIsWrittenBeforeSetup) {
  LogError("early %d", 1);
  LogSink(0, "early sink");
  setLogLevel("BOGUS");
  SetupLogging(log_path_.string());
  LogInfo("late");
  EXPECT_EQ(ReadLogFile(log_path_), (std::vector<LogLine>{{"INFO", "late"}}));
}

TEST_F(LoggingTest, RepeatedSetupMovesTheLogAndResetsPriority) {
  const fs::path second = folder_ / "second.log";
  SetupLogging(log_path_.string());
  LogInfo("first file");
  setLogLevel("DEBUG");
  SetupLogging(second.string());
  LogInfo("second file");
  LogDebug("hidden");
  EXPECT_EQ(ReadLogFile(log_path_), (std::vector<LogLine>{{"INFO", "first file"}}));
  EXPECT_EQ(ReadLogFile(second), (std::vector<LogLine>{{"INFO", "second file"}}));
}

TEST(LogLevelTest, ParsesTheFourLevelsByNameOrNumber) {
  // Numbers match as exact text, so "0700" and " INFO" fail. "500" and "NOTICE" are the same
  // genuine log4cpp priority, yet not one of the four accepted levels.
  const std::vector<std::pair<std::string, std::optional<int>>> cases = {
      {"ERROR", 300}, {"error", 300}, {"300", 300},   {"WARN", 400},  {"Warn", 400},
      {"400", 400},   {"INFO", 600},  {"600", 600},   {"DEBUG", 700}, {"debug", 700},
      {"700", 700},   {"", {}},       {"NOTICE", {}}, {"500", {}},    {"WARNING", {}},
      {" INFO", {}},  {"INFO ", {}},  {"0700", {}},   {"-300", {}},   {"FATAL", {}},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(ParseLogLevel(text), expected) << "'" << text << "'";
  }
}

TEST_F(LoggingTest, ThresholdFiltersWrappersAndSink) {
  SetupLogging(log_path_.string());
  SetLogThreshold(*ParseLogLevel("WARN"));
  LogInfo("hidden");
  LogSink(2, "hidden sink");
  LogWarn("warn shown");
  LogSink(0, "sink shown");
  SetLogThreshold(*ParseLogLevel("DEBUG"));
  LogSink(3, "debug shown");
  EXPECT_EQ(ReadLogFile(log_path_),
            (std::vector<LogLine>{
                {"WARN", "warn shown"}, {"ERROR", "sink shown"}, {"DEBUG", "debug shown"}}));
}

#ifndef _WIN32
// Windows does not move a file that is open.
TEST_F(LoggingTest, ReopenAfterTheFileWasMovedAwayStartsANewFileAndKeepsTheThreshold) {
  const fs::path moved = folder_ / "moved.log";
  SetupLogging(log_path_.string());
  setLogLevel("DEBUG");
  LogInfo("before the move");
  fs::rename(log_path_, moved);
  LogInfo("still the old file");
  ReopenLog(log_path_.string());
  EXPECT_TRUE(fs::exists(log_path_)) << "created by the reopen";
  LogDebug("new file");
  EXPECT_EQ(ReadLogFile(moved),
            (std::vector<LogLine>{{"INFO", "before the move"}, {"INFO", "still the old file"}}));
  EXPECT_EQ(ReadLogFile(log_path_), (std::vector<LogLine>{{"DEBUG", "new file"}}));
}
#endif  // _WIN32

TEST_F(LoggingTest, AppendsToExistingFile) {
  // An earlier run's line, with the system's line end.
  std::ofstream(log_path_) << "INFO\t2020-01-02 03:04:05,006 old\n";
  SetupLogging(log_path_.string());
  LogInfo("new");
  EXPECT_EQ(ReadLogFile(log_path_), (std::vector<LogLine>{{"INFO", "old"}, {"INFO", "new"}}));
}

TEST_F(LoggingTest, MessagesDoNotReachParentCategories) {
  auto* root_appender = new log4cpp::StringQueueAppender("root queue");
  log4cpp::Category& root = log4cpp::Category::getRoot();
  root.setPriority(log4cpp::Priority::DEBUG);
  root.addAppender(root_appender);
  SetupLogging(log_path_.string());
  LogError("only in the file");
  EXPECT_TRUE(root_appender->getQueue().empty());
  EXPECT_EQ(ReadLogFile(log_path_), (std::vector<LogLine>{{"ERROR", "only in the file"}}));
  root.removeAppender(root_appender);
}

TEST_F(LoggingTest, RollingKeepsOneOlderFile) {
  constexpr std::uintmax_t kMaxFileSize = 10485760;
  SetupLogging(log_path_.string());
  const std::string message(1000, 'x');
  // About 22 MB: enough for two roll-overs, so a second older file would show.
  for (int i = 0; i < 22000; ++i) LogInfo("%s", message.c_str());
  const fs::path older = folder_ / "TvRUVUrazar.log.1";
  ASSERT_TRUE(fs::exists(log_path_));
  ASSERT_TRUE(fs::exists(older));
  EXPECT_FALSE(fs::exists(folder_ / "TvRUVUrazar.log.2"));
  EXPECT_LT(fs::file_size(log_path_), kMaxFileSize);
  EXPECT_GE(fs::file_size(older), kMaxFileSize);
  EXPECT_LT(fs::file_size(older), kMaxFileSize + 2 * message.size());
}

#ifndef _WIN32
// POSIX access rights (Windows keeps an access list, which the platform's
// own tests check).
// Session numbers are logged: whatever the umask, the log, a log found from
// an earlier run, a new one after a move and the older file it rolls over to
// are readable by the process's user alone.
TEST_F(LoggingTest, TheLogAndItsOlderFileAreReadableByTheUserAlone) {
  const ScopedUmask no_umask(0);
  const std::string program_folder = folder_.string() + platform::kPathSeparator;
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(ChooseLogPath("", program_folder), log_path_.string());
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(Permissions(log_path_), 0600u) << "made by the test open";

  fs::permissions(log_path_, static_cast<fs::perms>(0644));
  SetupLogging(log_path_.string());
  EXPECT_EQ(Permissions(log_path_), 0600u) << "an earlier run's file";

  fs::rename(log_path_, folder_ / "moved.log");
  ReopenLog(log_path_.string());
  EXPECT_EQ(Permissions(log_path_), 0600u) << "new after the move";

  const std::string message(1000, 'x');
  for (int i = 0; i < 11000; ++i) LogInfo("%s", message.c_str());
  FlushLog();
  const fs::path older = folder_ / "TvRUVUrazar.log.1";
  ASSERT_TRUE(fs::exists(older));
  EXPECT_EQ(Permissions(older), 0600u);
  EXPECT_EQ(Permissions(log_path_), 0600u) << "new after the roll-over";
}

#endif  // _WIN32

TEST_F(LoggingTest, LogFolderGivesPathWithOneSeparator) {
  const std::string missing = (folder_ / "no" / "such").string();
  const std::string separator(1, platform::kPathSeparator);  // "/" counts on Windows too
  const std::pair<std::string, std::string> cases[] = {
      {missing, missing + separator + "TvRUVUrazar.log"},
      {missing + "/", missing + "/TvRUVUrazar.log"},
      {missing + separator, missing + separator + "TvRUVUrazar.log"},
  };
  for (const auto& [log_folder, expected] : cases) {
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(ChooseLogPath(log_folder, "/ignored/"), expected) << log_folder;
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "LogConf: " + expected + "\n");
  }
  // The given folder is used as it is, never created.
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_EQ(ChooseLogPath("logs", "/ignored/"), "logs" + separator + "TvRUVUrazar.log");
}

TEST_F(LoggingTest, EmptyLogFolderUsesProgramFolder) {
  const std::string program_folder = folder_.string() + platform::kPathSeparator;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(ChooseLogPath("", program_folder), log_path_.string());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "LogConf: " + log_path_.string() + "\n");
  // The test open leaves the file behind.
  EXPECT_TRUE(fs::is_regular_file(log_path_));
}

TEST_F(LoggingTest, UnwritableProgramFolderFallsBackToTempSubfolder) {
  const fs::path tmp = UseOwnTempFolder();
  const std::string program_folder = MakePlainFile().string() + platform::kPathSeparator;
  const std::string path = ChooseLogPath("", program_folder);
  EXPECT_EQ(path, GetTempSubfolder("TvRUVUrazar") + "TvRUVUrazar.log");
  EXPECT_EQ(path.rfind(tmp.string(), 0), 0u) << path;
  EXPECT_TRUE(fs::is_regular_file(path));
}

TEST_F(LoggingTest, NoSafeTempFolderKeepsProgramFolderPath) {
  const fs::path plain = MakePlainFile();
  // A temporary folder that is a file: no subfolder can be made below it.
  tmpdir_.emplace(plain.string());
  const std::string program_folder = plain.string() + platform::kPathSeparator;
  EXPECT_EQ(ChooseLogPath("", program_folder), program_folder + "TvRUVUrazar.log");
}

}  // namespace
