// The test provider engine (tests/fixtures/test_provider_engine/), through a
// provider with one export per argument kind
// (tests/fixtures/test_provider_shapes/), called directly.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <oes/oes_common.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/scoped_environment.h"
#include "tests/scratch_folder.h"
#include "tests/test_provider.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class TestProviderEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(provider_.ok());
    ASSERT_TRUE(provider_.Script("{}"));
    Export(&nothing_, "Shapes_Nothing");
    Export(&int_, "Shapes_Int");
    Export(&in_, "Shapes_In");
    Export(&text_, "Shapes_Text");
    Export(&out_, "Shapes_Out");
    Export(&value_, "Shapes_Value");
    Export(&mixed_, "Shapes_Mixed");
  }

  template <typename Function>
  void Export(Function* function, const char* name) {
    *function = reinterpret_cast<Function>(provider_.Resolve(name));
    EXPECT_NE(*function, nullptr) << name;
  }

  static const unsigned char* Bytes(const char* text) {
    return reinterpret_cast<const unsigned char*>(text);
  }

  TestProvider provider_{TestProvider::LibraryPath("test_provider_shapes", "test_provider_shapes")};
  // The exports' own calling convention (__stdcall on 32-bit Windows).
  int(OES_CALL* nothing_)() = nullptr;
  int(OES_CALL* int_)(int) = nullptr;
  int(OES_CALL* in_)(const unsigned char*, int) = nullptr;
  int(OES_CALL* text_)(const char*) = nullptr;
  int(OES_CALL* out_)(unsigned char*, int*) = nullptr;
  int(OES_CALL* value_)(int*) = nullptr;
  int(OES_CALL* mixed_)(int, const char*, const unsigned char*, int, const unsigned char*, int,
                        unsigned char*, int*, int*, unsigned char*, int*) = nullptr;
};

TEST_F(TestProviderEngineTest, EveryKindOfArgumentIsRecordedAsItArrives) {
  struct Case {
    const char* what;
    std::function<int()> call;
    std::string record;
  };
  // The lambdas below capture these variables by reference and run only in the loop, so the
  // variables must outlive the table.
  int length = 0;
  // One less than the buffer's 8 bytes. The record shows the length as it comes in, hence
  // out(buf,7).
  int seven = 7;
  int two = 2;
  int value = 0;
  unsigned char buffer[8] = {};
  const Case cases[] = {
      {"no arguments", [&] { return nothing_(); }, "Shapes_Nothing()"},
      {"integer", [&] { return int_(-3); }, "Shapes_Int(-3)"},
      {"bytes, quoted and escaped",
       [&] {
         // The literal is split because a hex escape swallows every hex digit after it: the b
         // would otherwise join \xff. The six bytes are a, quote, backslash, 0x01, 0xff and b.
         return in_(Bytes("a\"\\\x01\xff"
                          "b"),
                    6);
       },
       R"(Shapes_In("a\x22\x5c\x01\xffb"))"},
      {"bytes up to their length", [&] { return in_(Bytes("abc"), 2); }, R"(Shapes_In("ab"))"},
      {"empty bytes", [&] { return in_(Bytes("abc"), 0); }, R"(Shapes_In(""))"},
      {"absent bytes", [&] { return in_(nullptr, 4); }, "Shapes_In(null)"},
      {"text up to its zero", [&] { return text_("t\x7fx\0y"); }, R"(Shapes_Text("t\x7fx"))"},
      {"absent text", [&] { return text_(nullptr); }, "Shapes_Text(null)"},
      {"size query", [&] { return out_(nullptr, &length); }, "Shapes_Out(out(null,0))"},
      {"output with a buffer", [&] { return out_(buffer, &seven); }, "Shapes_Out(out(buf,7))"},
      {"fixed-size output", [&] { return value_(&value); }, "Shapes_Value(&)"},
      {"absent fixed-size output", [&] { return value_(nullptr); }, "Shapes_Value(null)"},
      {"kinds in a row",
       [&] {
         // The size query case used the same variable, so it is set back to 0 for the expected
         // out(null,0).
         length = 0;
         return mixed_(1, "txt", Bytes("a"), 1, nullptr, 0, nullptr, &length, &value, buffer, &two);
       },
       R"(Shapes_Mixed(1, "txt", "a", null, out(null,0), &, out(buf,2)))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);

    EXPECT_EQ(c.call(), 0);

    // Taking the record empties it, so a single expected line also shows that nothing is left over
    // from the previous case.
    EXPECT_THAT(provider_.TakeRecord(), ElementsAre(c.record));
  }
}

TEST_F(TestProviderEngineTest, OutputsAnswerTheTwoCallSizeQuery) {
  // The bytes are a, zero, b. The zero in the middle shows that the reported length of 3 does not
  // stop at a terminator.
  ASSERT_TRUE(provider_.Script(R"({"Shapes_Out": {"outputs": [{"hex": "610062"}]}})"));
  int length = 0;
  ASSERT_EQ(out_(nullptr, &length), 0);
  EXPECT_EQ(length, 3);

  // The length it asked for, and the spare byte, which it leaves alone.
  unsigned char buffer[4] = {'x', 'x', 'x', 'x'};
  ASSERT_EQ(out_(buffer, &length), 0);
  EXPECT_EQ(length, 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), std::string("a\0bx", 4));

  // Never more than the length it receives.
  unsigned char short_buffer[3] = {'x', 'x', 'x'};
  // With room for one byte, only the a is written and the length comes back as 1, the bytes
  // written and not the 3 available.
  length = 1;
  ASSERT_EQ(out_(short_buffer, &length), 0);
  EXPECT_EQ(length, 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(short_buffer), 3), "axx");
  // A negative length counts as no room: it comes back as 0 and the buffer keeps the axx of the
  // call before.
  length = -2;
  ASSERT_EQ(out_(short_buffer, &length), 0);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(short_buffer), 3), "axx");
}

TEST_F(TestProviderEngineTest, ScriptedLengthsAreOnlyReported) {
  // Entries go by output buffer, not counting the int between them. first_lengths has no second
  // entry and second_lengths has null for the first, and in both places the real byte count is
  // reported.
  ASSERT_TRUE(provider_.Script(R"({"Shapes_Mixed": {"outputs": ["abc", "de"],
      "first_lengths": [10], "second_lengths": [null, 99]}})"));
  int first = 0, second = 0, value = -1;
  ASSERT_EQ(mixed_(0, "", nullptr, 0, nullptr, 0, nullptr, &first, &value, nullptr, &second), 0);
  EXPECT_EQ(first, 10);  // scripted
  EXPECT_EQ(second, 2);  // the size of its bytes
  EXPECT_EQ(value, -1);  // nothing scripted: not written

  // One byte more than each length reported above, 10 and 2. The zero fill lets the results be
  // read as C strings.
  unsigned char first_buffer[11] = {}, second_buffer[3] = {};
  ASSERT_EQ(
      mixed_(0, "", nullptr, 0, nullptr, 0, first_buffer, &first, &value, second_buffer, &second),
      0);
  EXPECT_EQ(first, 3);    // the bytes written
  EXPECT_EQ(second, 99);  // scripted, though only two bytes were written
  EXPECT_EQ(std::string(reinterpret_cast<char*>(first_buffer)), "abc");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(second_buffer)), "de");
}

TEST_F(TestProviderEngineTest, ResultsFollowTheScriptAndTheLastOneRepeats) {
  // Two results for three calls: the third call finds the list used up and gets -4 again.
  ASSERT_TRUE(provider_.Script(R"({"Shapes_Int": {"results": [3, -4]}})"));
  EXPECT_EQ(int_(0), 3);
  EXPECT_EQ(int_(0), -4);
  EXPECT_EQ(int_(0), -4);
  EXPECT_EQ(nothing_(), 0);  // not named

  // A new script counts the calls afresh.
  ASSERT_TRUE(provider_.Script(R"({"Shapes_Int": {"results": [3, -4]}})"));
  EXPECT_EQ(int_(0), 3);
}

TEST_F(TestProviderEngineTest, AScriptNamingADefaultExportReplacesItsDefaultWhole) {
  int value = -1;
  EXPECT_EQ(value_(&value), 0);
  EXPECT_EQ(value, 42);  // the provider's default

  // Only a result is scripted, so the default 42 is gone too and value stays -1. The next script
  // does the reverse: it gives a value but no result, and the code falls back to 0.
  ASSERT_TRUE(provider_.Script(R"({"Shapes_Value": {"results": [1]}})"));
  value = -1;
  EXPECT_EQ(value_(&value), 1);
  EXPECT_EQ(value, -1);

  ASSERT_TRUE(provider_.Script(R"({"Shapes_Value": {"values": [7]}})"));
  EXPECT_EQ(value_(&value), 0);
  EXPECT_EQ(value, 7);
}

TEST_F(TestProviderEngineTest, OnlyAJsonObjectReplacesTheScript) {
  ASSERT_TRUE(provider_.Script(R"({"Shapes_Int": {"results": [9]}})"));
  // An array, a cut-off object, an empty text and a bare number are each refused. The earlier
  // script stays in force, so the call after the loop still returns 9.
  for (const char* text : {"[1]", "{", "", "9"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(provider_.Script(text));
  }
  EXPECT_EQ(int_(0), 9);
}

TEST_F(TestProviderEngineTest, TheRecordIsTakenOnceAndClearedByAScript) {
  int_(1);
  int_(2);
  EXPECT_THAT(provider_.TakeRecord(), ElementsAre("Shapes_Int(1)", "Shapes_Int(2)"));
  EXPECT_THAT(provider_.TakeRecord(), IsEmpty());

  int_(3);
  ASSERT_TRUE(provider_.Script("{}"));
  EXPECT_THAT(provider_.TakeRecord(), IsEmpty());
}

TEST_F(TestProviderEngineTest, ASleepingCallAnswersAsScriptedAfterItsSleep) {
  // The sleep is in seconds, so 0.3 matches the 300 milliseconds below. Only a lower bound is
  // checked, as a busy machine may take longer.
  ASSERT_TRUE(provider_.Script(R"({"Shapes_Int": {"fault": "sleep:0.3", "results": [5]}})"));
  const auto start = std::chrono::steady_clock::now();

  EXPECT_EQ(int_(1), 5);

  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_THAT(provider_.TakeRecord(), ElementsAre("Shapes_Int(1)"));
}

// The most calls in progress at once, as the overlap file says ("" before
// the first call).
std::string OverlapOf(const std::string& file) {
  std::ifstream in(file);
  std::string most;
  std::getline(in, most);
  return most;
}

TEST_F(TestProviderEngineTest, TheOverlapFileHoldsTheMostCallsInProgressAtOnce) {
  const ScratchFolder scratch;
  ASSERT_FALSE(scratch.path().empty());
  const std::string overlap = scratch.path() + "/overlap";
  // Long enough for the other thread to see the call begin and make its own
  // meanwhile on a loaded machine.
  ASSERT_TRUE(provider_.Script(R"({"overlap_file": )" + TestProvider::Quoted(overlap) +
                               R"(, "Shapes_Int": {"fault": "sleep:3"}})"));
  EXPECT_EQ(OverlapOf(overlap), "");
  nothing_();
  nothing_();
  EXPECT_EQ(OverlapOf(overlap), "1");
  provider_.TakeRecord();

  std::thread sleeping([this] { int_(1); });
  // Its record line is written as it begins to sleep.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::vector<std::string> record;
  while (record.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    record = provider_.TakeRecord();
  }
  nothing_();
  sleeping.join();

  EXPECT_THAT(record, ElementsAre("Shapes_Int(1)"));
  EXPECT_EQ(OverlapOf(overlap), "2");
  // A new script counts afresh.
  ASSERT_TRUE(provider_.Script(R"({"overlap_file": )" + TestProvider::Quoted(overlap) + "}"));
  nothing_();
  EXPECT_EQ(OverlapOf(overlap), "1");
}

// The faults that end the process, each in a child process of its own.
using TestProviderEngineDeathTest = TestProviderEngineTest;

// The folder of the record files below. On Windows a death test's child
// runs the whole test again, which would make a folder of its own; it takes
// its parent's folder from the environment instead.
constexpr char kRecordFolderVariable[] = "TVR_TEST_RECORD_FOLDER";

TEST_F(TestProviderEngineDeathTest, AFaultEndsTheProcessAfterTheCallIsRecorded) {
  const char* const parent_folder = std::getenv(kRecordFolderVariable);
  std::optional<ScratchFolder> scratch;
  if (parent_folder == nullptr) scratch.emplace();
  const std::string folder = parent_folder != nullptr ? parent_folder : scratch->path();
  ASSERT_FALSE(folder.empty());
  const ScopedEnvironment passed_on(kRecordFolderVariable, folder);
  struct Case {
    const char* fault;
    std::function<bool(int)> ended;
  };
  const Case cases[] = {
      {"exit:3", ::testing::ExitedWithCode(3)},
      {"exit:0", ::testing::ExitedWithCode(0)},
#ifdef _WIN32
      {"abort", ::testing::ExitedWithCode(3)},  // how the C runtime's abort ends a process
#else
      {"abort", ::testing::KilledBySignal(SIGABRT)},
#endif
  };
  int count = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    const std::string record = folder + "/fault" + std::to_string(++count) + ".record";
    ASSERT_TRUE(provider_.Script(R"({"record_file": )" + TestProvider::Quoted(record) +
                                 R"(, "Shapes_Int": {"fault": ")" + c.fault + R"("}})"));

    EXPECT_EXIT(int_(4), c.ended, "");

    std::ifstream in(record);
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "Shapes_Int(4)\n");
  }
}

TEST_F(TestProviderEngineDeathTest, TheFaultStrikesOnlyItsExportFromTheCallAfterFaultAfter) {
  // With fault_after 2, calls one and two return 7 and the third ends the process.
  const char* const script =
      R"({"Shapes_Int": {"fault": "exit:3", "fault_after": 2, "results": [7]}})";
  ASSERT_TRUE(provider_.Script(script));
  EXPECT_EQ(int_(0), 7);
  EXPECT_EQ(int_(0), 7);
  EXPECT_EQ(nothing_(), 0);

  // The child starts from a count of two, so its single call is the third.
  EXPECT_EXIT(int_(0), ::testing::ExitedWithCode(3), "");

  // Only the child process made the third call; a new script counts afresh.
  ASSERT_TRUE(provider_.Script(script));
  EXPECT_EQ(int_(0), 7);
}

}  // namespace
