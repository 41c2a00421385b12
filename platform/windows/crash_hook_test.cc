// The crash hook in child processes (death tests) that install it and
// crash, and the stacks StackThread gives its threads.
#include "platform/crash_hook.h"

#include <windows.h>

#include <dbghelp.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/local_clock.h"
#include "platform/stack_thread.h"
#include "scratch_folder.h"

namespace {

namespace fs = std::filesystem;

void DereferenceNull() {
  volatile int* volatile pointer = nullptr;
  *pointer = 1;
}

// Recurses until the stack runs out. The bound only keeps the compiler from
// reasoning the recursion away: it is never reached.
volatile int g_never_reached_depth = INT_MAX;
__attribute__((noinline)) int RecurseWithoutEnd(int depth) {
  volatile char frame[256];
  frame[0] = static_cast<char>(depth);
  if (depth == g_never_reached_depth) return frame[0];
  return RecurseWithoutEnd(depth + 1) + frame[0];
}

constexpr size_t kThreadStack = 256 * 1024;

void LastWords() {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), "last words\n", 11, &written, nullptr);
}

struct Crash {
  const char* name;
  void (*crash)();
  DWORD exit_code;  // what the system ends the process with
};

void PrintTo(const Crash& crash, std::ostream* out) { *out << crash.name; }

const Crash kCrashes[] = {
    {"null_on_main", DereferenceNull, EXCEPTION_ACCESS_VIOLATION},
    {"null_on_thread", [] { StackThread thread(kThreadStack, DereferenceNull); },
     EXCEPTION_ACCESS_VIOLATION},
    {"overflow_on_thread", [] { StackThread thread(kThreadStack, [] { RecurseWithoutEnd(0); }); },
     EXCEPTION_STACK_OVERFLOW},
    // The runtime library ends an aborted process with 3.
    {"abort", [] { std::abort(); }, 3},
};

// The exception code a minidump records; 0 when it has no exception.
DWORD RecordedException(const std::string& dump) {
  MINIDUMP_HEADER header;
  if (dump.size() < sizeof header) return 0;
  std::memcpy(&header, dump.data(), sizeof header);
  for (ULONG32 index = 0; index < header.NumberOfStreams; ++index) {
    MINIDUMP_DIRECTORY entry;
    const size_t at = header.StreamDirectoryRva + index * sizeof entry;
    if (at + sizeof entry > dump.size()) return 0;
    std::memcpy(&entry, dump.data() + at, sizeof entry);
    if (entry.StreamType != ExceptionStream) continue;
    MINIDUMP_EXCEPTION_STREAM stream;
    if (entry.Location.Rva + sizeof stream > dump.size()) return 0;
    std::memcpy(&stream, dump.data() + entry.Location.Rva, sizeof stream);
    return stream.ExceptionRecord.ExceptionCode;
  }
  return 0;
}

// The folder the child writes to. A death test's child runs the test again
// from its start, so it takes the parent's folder from the environment.
constexpr char kFolderVariable[] = "TVR_TEST_CRASH_FOLDER";

// The local time as a record's name holds it.
constexpr char kStampFormat[] = "%Y%m%d%H%M%S";

class CrashHookDeathTest : public ::testing::TestWithParam<Crash> {
 protected:
  void SetUp() override {
    if (const char* parent_folder = std::getenv(kFolderVariable)) {
      folder_ = parent_folder;
    } else {
      ASSERT_FALSE(scratch_.path().empty());
      folder_ = scratch_.path() + "\\";
      _putenv_s(kFolderVariable, folder_.c_str());
    }
  }
  void TearDown() override { _putenv_s(kFolderVariable, ""); }

  ScratchFolder scratch_;
  std::string folder_;
};

TEST_P(CrashHookDeathTest, WritesAMinidumpAndEndsByTheFault) {
  const Crash& crash = GetParam();
  const std::string earliest = platform::FormatLocalTime(kStampFormat);
  EXPECT_EXIT(
      {
        platform::InstallCrashHook(folder_, "Test_");
        platform::SetCrashLastWords(LastWords);
        crash.crash();
      },
      ::testing::ExitedWithCode(static_cast<int>(crash.exit_code)), "last words");
  const std::string latest = platform::FormatLocalTime(kStampFormat);

  std::vector<fs::path> dumps;
  for (const auto& entry : fs::directory_iterator(folder_)) dumps.push_back(entry.path());
  ASSERT_EQ(dumps.size(), 1u);
  const std::string name = dumps[0].filename().string();
  std::smatch match;
  ASSERT_TRUE(std::regex_match(name, match, std::regex(R"(Test_(\d{14})\.dmp)"))) << name;
  // The local time of the crash, as the record's name tells it.
  EXPECT_GE(match[1].str(), earliest);
  EXPECT_LE(match[1].str(), latest);
  std::ifstream file(dumps[0], std::ios::binary);
  const std::string dump{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  EXPECT_EQ(dump.substr(0, 4), "MDMP");
  const DWORD recorded = crash.exit_code == 3 ? STATUS_FATAL_APP_EXIT : crash.exit_code;
  EXPECT_EQ(RecordedException(dump), recorded);
}

INSTANTIATE_TEST_SUITE_P(Crashes, CrashHookDeathTest, ::testing::ValuesIn(kCrashes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CrashHookDeathTest, AnEmptyFolderWritesNothingAndStillEnds) {
  EXPECT_EXIT(
      {
        platform::InstallCrashHook("");
        DereferenceNull();
      },
      ::testing::ExitedWithCode(static_cast<int>(EXCEPTION_ACCESS_VIOLATION)), "");
}

// The guarantee of the calling thread; querying is setting 0.
ULONG StackGuarantee() {
  ULONG guarantee = 0;
  EXPECT_TRUE(SetThreadStackGuarantee(&guarantee));
  return guarantee;
}

// Large enough for the last words and the hand-over to the writing thread.
constexpr ULONG kMinimumGuarantee = 64 * 1024;

TEST(ThreadCrashStackTest, GivesTheThreadAGuarantee) {
  ULONG seen = 0;
  ULONG before = 0;
  std::thread([&] {
    before = StackGuarantee();
    const platform::ThreadCrashStack crash_stack;
    seen = StackGuarantee();
  }).join();
  EXPECT_LT(before, kMinimumGuarantee);
  EXPECT_GE(seen, kMinimumGuarantee);
}

TEST(StackThreadTest, ReservesTheStackAndTheGuarantee) {
  constexpr size_t kLargeStack = 8 * 1024 * 1024;
  ULONG_PTR low = 0;
  ULONG_PTR high = 0;
  ULONG guarantee = 0;
  {
    StackThread thread(kLargeStack, [&] {
      GetCurrentThreadStackLimits(&low, &high);
      guarantee = StackGuarantee();
    });
  }
  EXPECT_GE(high - low, kLargeStack);
  EXPECT_GE(guarantee, kMinimumGuarantee);
}

}  // namespace
