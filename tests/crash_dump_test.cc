// The crash dump writer, end to end: a child process installs it, crashes,
// and the parent inspects how the child ended and what it left behind.
// In the sanitizer build the address sanitizer installs handlers for these
// signals at start-up; the writer, installed later in the child, replaces
// them (the sanitizer lets a program install its own), so both builds see
// the same records and the same ends.
#include "server/crash_dump.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "platform/process_privacy.h"
#include "platform/stack_thread.h"
#include "util/logging.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Ways to crash. The sanitizer build checks null dereferences and divisions
// by zero itself and would report them and exit; these functions are kept out
// of its sight so that the signal reaches the crash dump writer, as it does in
// the release build.
__attribute__((no_sanitize("address", "undefined"))) void DereferenceNull() {
  volatile int* volatile pointer = nullptr;
  *pointer = 1;
}

__attribute__((no_sanitize("undefined"))) void DivideByZero() {
  // Both operands unknown to the compiler, which would otherwise turn 1 / x
  // into a comparison that never divides.
  volatile int dividend = 1;
  volatile int zero = 0;
  volatile int quotient = dividend / zero;
  (void)quotient;
}

// Recurses until the stack runs out. The bound only keeps the compiler from
// reasoning the recursion away: it is never reached. The frame's bytes and
// the addition after the call keep each call a real frame.
volatile int g_never_reached_depth = INT_MAX;
__attribute__((noinline)) int RecurseWithoutEnd(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (depth == g_never_reached_depth) return frame[0];
  return RecurseWithoutEnd(depth + 1) + frame[0];
}

// A thread stack much smaller than the main thread's, so the overflow comes
// soon.
constexpr size_t kSmallThreadStack = 256 * 1024;
void OverflowAStackThread() {
  StackThread thread(kSmallThreadStack, [] { RecurseWithoutEnd(0); });
}
void DereferenceNullOnAStackThread() { StackThread thread(kSmallThreadStack, DereferenceNull); }

// A process that other processes of its user cannot open (not dumpable)
// still writes its own record, memory map included.
void DereferenceNullInAPrivateProcess() {
  if (!platform::KeepProcessPrivate() || prctl(PR_GET_DUMPABLE) != 0) _exit(98);
  DereferenceNull();
}

void Abort() { abort(); }
void RaiseBusError() { raise(SIGBUS); }
void RaiseIllegalInstruction() { raise(SIGILL); }

// The log file of LogThenDereferenceNull, set before the child starts.
std::string g_log_path;

// Logs a line, which stays in memory, and crashes before anything writes it out.
void LogThenDereferenceNull() {
  SetupLogging(g_log_path);
  LogError("logged before the crash");
  DereferenceNull();
}

// Local time as the dump file name carries it.
// The clock the crash hook names its record by. time() may read a coarser
// clock that lags it by some milliseconds, enough to put a record written
// just after a second began into the second before.
time_t RealTimeNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec;
}

std::string LocalTimeStamp(time_t instant) {
  tm local;
  localtime_r(&instant, &local);
  char text[32];
  return std::string(text, strftime(text, sizeof text, "%Y%m%d%H%M%S", &local));
}

std::string ReadWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> FileNamesIn(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

class CrashDumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "crash_dump_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    temp_ = pattern;
    dump_folder_ = temp_ / "TvRUVUrazar";
  }
  void TearDown() override { fs::remove_all(temp_); }

  // Runs `crash` in a child whose temporary folder is this test's folder,
  // after installing the writer there. Returns the wait status; `*child`
  // receives the child's process id.
  int RunCrashingChild(void (*crash)(), pid_t* child) {
    *child = fork();
    if (*child == 0) {
      setenv("TMPDIR", temp_.c_str(), 1);
      InstallCrashDumpWriter();
      crash();
      _exit(99);  // the crash did not end the process
    }
    int status = 0;
    EXPECT_EQ(waitpid(*child, &status, 0), *child);
    return status;
  }

  // Creates the dump folder as the writer would (private to the user).
  void CreateDumpFolder() const { ASSERT_EQ(mkdir(dump_folder_.c_str(), 0700), 0); }

  // Paths of every dump name the next `seconds` seconds could produce.
  std::vector<fs::path> UpcomingDumpPaths(int seconds) const {
    std::vector<fs::path> paths;
    const time_t now = RealTimeNow();
    for (int offset = 0; offset <= seconds; ++offset) {
      paths.push_back(dump_folder_ / ("Dump_" + LocalTimeStamp(now + offset) + ".dmp"));
    }
    return paths;
  }

  fs::path temp_;
  fs::path dump_folder_;
};

TEST_F(CrashDumpTest, EachCrashSignalWritesOneRecordAndEndsTheProcessByThatSignal) {
  struct Crash {
    const char* what;
    void (*crash)();
    int signal;
    const char* signal_line;
    // How the record tells where the signal came from; "%d" is the child's id.
    const char* origin_pattern;
  };
  const Crash crashes[] = {
      {"null dereference", DereferenceNull, SIGSEGV, "signal: 11 SIGSEGV\n",
       "\nfault address: 0x0\n"},
      {"null dereference, not dumpable", DereferenceNullInAPrivateProcess, SIGSEGV,
       "signal: 11 SIGSEGV\n", "\nfault address: 0x0\n"},
      {"division by zero", DivideByZero, SIGFPE, "signal: 8 SIGFPE\n",
       "\nfault address: 0x[1-9a-f][0-9a-f]*\n"},
      {"abort", Abort, SIGABRT, "signal: 6 SIGABRT\n", "\nsent by process id: %d\n"},
      {"raised bus error", RaiseBusError, SIGBUS, "signal: 7 SIGBUS\n",
       "\nsent by process id: %d\n"},
      {"raised illegal instruction", RaiseIllegalInstruction, SIGILL, "signal: 4 SIGILL\n",
       "\nsent by process id: %d\n"},
  };
  for (const Crash& crash : crashes) {
    SCOPED_TRACE(crash.what);
    fs::remove_all(dump_folder_);
    const std::string earliest = LocalTimeStamp(RealTimeNow());
    pid_t child = 0;
    const int status = RunCrashingChild(crash.crash, &child);
    const std::string latest = LocalTimeStamp(RealTimeNow());

    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), crash.signal);

    const std::vector<std::string> names = FileNamesIn(dump_folder_);
    ASSERT_EQ(names.size(), 1u);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(names[0], match, std::regex(R"(Dump_(\d{14})\.dmp)"))) << names[0];
    EXPECT_GE(match[1].str(), earliest);
    EXPECT_LE(match[1].str(), latest);

    struct stat status_of_file;
    ASSERT_EQ(stat((dump_folder_ / names[0]).c_str(), &status_of_file), 0);
    EXPECT_EQ(status_of_file.st_mode & 0777, 0600u);

    const std::string record = ReadWholeFile(dump_folder_ / names[0]);
    const std::string child_id = std::to_string(child);
    EXPECT_THAT(record, HasSubstr(crash.signal_line));
    char origin[128];
    snprintf(origin, sizeof origin, crash.origin_pattern, child);
    EXPECT_THAT(record, ContainsRegex(origin));
    EXPECT_THAT(record, HasSubstr("\nprocess id: " + child_id + "\n"));
    // The child is single-threaded: its only thread has the process's id.
    EXPECT_THAT(record, HasSubstr("\nthread id: " + child_id + "\n"));
    // backtrace_symbols_fd lines such as "/path/unit_tests(+0x1a2b)[0x55d0c0de1a2b]".
    EXPECT_THAT(record, ContainsRegex("unit_tests\\([^)]*\\)\\[0x[0-9a-f]+\\]\n"));
    // The copied memory map has at least one executable mapping.
    EXPECT_THAT(record, ContainsRegex("\n[0-9a-f]+-[0-9a-f]+ r-xp "));
  }
}

TEST_F(CrashDumpTest, FaultsOnStackThreadsWriteOneRecordNamingThatThread) {
  struct Crash {
    const char* what;
    void (*crash)();
  };
  const Crash crashes[] = {
      // The handler cannot run on an exhausted stack: this needs the
      // thread's own signal stack.
      {"stack overflow", OverflowAStackThread},
      {"null dereference", DereferenceNullOnAStackThread},
  };
  for (const Crash& crash : crashes) {
    SCOPED_TRACE(crash.what);
    fs::remove_all(dump_folder_);
    pid_t child = 0;
    const int status = RunCrashingChild(crash.crash, &child);

    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    const std::vector<std::string> names = FileNamesIn(dump_folder_);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_THAT(names[0], ::testing::MatchesRegex(R"(Dump_[0-9]{14}\.dmp)"));
    const std::string record = ReadWholeFile(dump_folder_ / names[0]);
    EXPECT_THAT(record, HasSubstr("signal: 11 SIGSEGV\n"));
    EXPECT_THAT(record, HasSubstr("\nprocess id: " + std::to_string(child) + "\n"));
    // The thread that faulted, not the main thread (whose id is the process's).
    std::smatch thread;
    ASSERT_TRUE(std::regex_search(record, thread, std::regex("\nthread id: ([0-9]+)\n")));
    EXPECT_NE(thread[1].str(), std::to_string(child));
    EXPECT_THAT(record, ContainsRegex("unit_tests\\([^)]*\\)\\[0x[0-9a-f]+\\]\n"));
  }
}

TEST_F(CrashDumpTest, ALaterCrashInTheSameSecondReplacesTheFile) {
  CreateDumpFolder();
  // An older record under every name the crash could use.
  const std::vector<fs::path> paths = UpcomingDumpPaths(120);
  for (const fs::path& path : paths) std::ofstream(path) << "older record";

  pid_t child = 0;
  const int status = RunCrashingChild(DereferenceNull, &child);
  ASSERT_TRUE(WIFSIGNALED(status));

  int replaced = 0;
  for (const fs::path& path : paths) {
    if (ReadWholeFile(path) != "older record") {
      ++replaced;
      EXPECT_THAT(ReadWholeFile(path), HasSubstr("signal: 11 SIGSEGV\n"));
    }
  }
  EXPECT_EQ(replaced, 1);
  EXPECT_EQ(FileNamesIn(dump_folder_).size(), paths.size());
}

TEST_F(CrashDumpTest, NeverWritesThroughASymbolicLink) {
  CreateDumpFolder();
  const fs::path target = temp_ / "target";
  std::ofstream(target) << "not to be touched";
  for (const fs::path& path : UpcomingDumpPaths(120)) fs::create_symlink(target, path);

  pid_t child = 0;
  const int status = RunCrashingChild(DereferenceNull, &child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  EXPECT_EQ(ReadWholeFile(target), "not to be touched");
}

TEST_F(CrashDumpTest, WithoutASafeFolderNothingIsWrittenAndTheProcessStillEnds) {
  // Both folder names the writer may use are links into a folder of someone
  // else's choosing; it must use neither.
  const fs::path elsewhere = temp_ / "elsewhere";
  fs::create_directory(elsewhere);
  fs::create_directory_symlink(elsewhere, dump_folder_);
  fs::create_directory_symlink(elsewhere, temp_ / ("TvRUVUrazar-" + std::to_string(geteuid())));

  pid_t child = 0;
  const int status = RunCrashingChild(DereferenceNull, &child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  EXPECT_THAT(FileNamesIn(elsewhere), IsEmpty());
}

TEST_F(CrashDumpTest, LogLinesLoggedBeforeTheCrashAreInTheLogFile) {
  g_log_path = (temp_ / "crashing.log").string();
  pid_t child = 0;
  const int status = RunCrashingChild(LogThenDereferenceNull, &child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  EXPECT_THAT(ReadWholeFile(g_log_path),
              ContainsRegex("^ERROR\t[-0-9]+ [:0-9]+,[0-9]{3} logged before the crash\n$"));
}

}  // namespace
