#include "library/provider_call.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/fake_plugin.h"
#include "tests/log_recorder.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define TVR_HAS_ASAN 1
#else
// Without ASan the two ASan fields of SeenOutput keep their defaults, so the checks that read them
// have to be compiled out under the same macro.
#define TVR_HAS_ASAN 0
#endif

namespace {

using namespace oes_call;
using namespace std::string_literals;
using Line = LogRecorder::Line;

// ---- Fake exports: plain functions that follow a script and record what
// they receive. The script lives in one global because an export is a plain
// function address, as a provider's would be. ----

struct Script {
  std::vector<int32_t> results;       // result of each call; 0 beyond the list
  std::vector<std::string> contents;  // bytes the second call writes, per output
  // Indexed by output. An output beyond the end of the list falls back to its contents size, so
  // {4} sets output 0 and leaves output 1 at its default.
  std::vector<int> first_lengths;     // lengths the first call reports (default: contents sizes)
  std::vector<int> second_lengths;    // lengths the second call reports (default: contents sizes)
  // Respond reads length + spare bytes from each buffer, so a test that asks for exact buffers
  // must set this to 0 or the fake reads one byte past the end.
  int spare = 1;                      // bytes the contract promises after each length
};

// What an export saw of one output pair.
struct SeenOutput {
  bool absent;
  int length;
  std::string buffer;            // the whole buffer the contract promises (length + spare)
  bool end_poisoned = false;     // under ASan: the byte after that buffer is not ours
  bool last_addressable = true;  // under ASan: the buffer's last byte is ours
};

// One record per export call in call order, so seen[0] is the size query and seen[1] the call that
// fills the buffers.
struct SeenCall {
  int session;
  std::string input;
  std::vector<SeenOutput> outputs;
};

Script script;
// Its size doubles as the call counter: clearing it makes the next call take results[0] again.
std::vector<SeenCall> seen;

// Maps a null pointer to a marker text, so a test can tell an absent input from an empty one. The
// explicit length keeps zero bytes inside the input.
std::string Bytes(const unsigned char* data, int length) {
  if (data == nullptr) return FakePlugin::kAbsent;
  return std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
}

// Shared body of the recording fakes. Each output is recorded as it arrived before anything is
// written to it, so the record shows what ProviderCall passed in. The call index counts across all
// fakes: a Once that follows a Query in the same test is call 2 and gets results[2].
int Respond(int session, std::string input, std::vector<std::pair<unsigned char*, int*>> outputs) {
  const size_t call = seen.size();
  SeenCall record{session, std::move(input), {}};
  for (size_t i = 0; i < outputs.size(); ++i) {
    auto [buffer, length] = outputs[i];
    // The length is read here as an input; further down the same integer is overwritten with the
    // reported length.
    SeenOutput out{buffer == nullptr, *length, ""};
    if (buffer != nullptr) {
      const size_t size = static_cast<size_t>(*length + script.spare);
      // Reading all of it makes ASan object when the buffer is smaller.
      out.buffer.assign(reinterpret_cast<const char*>(buffer), size);
#if TVR_HAS_ASAN
      // The allocation should end exactly after size bytes. For length 10 and spare 0, byte 10
      // must be poisoned and byte 9 addressable.
      out.end_poisoned = __asan_address_is_poisoned(buffer + size) != 0;
      // With size 0 there is no last byte, and size - 1 would wrap around, so that case counts as
      // addressable.
      out.last_addressable = size == 0 || __asan_address_is_poisoned(buffer + size - 1) == 0;
#endif
    }
    record.outputs.push_back(out);
    // The conditional produces a temporary string, which the const reference keeps alive until the
    // end of this iteration.
    const std::string& content = i < script.contents.size() ? script.contents[i] : "";
    // The call index, not a null buffer, marks the size query, because an output may also be
    // absent in the second call.
    if (call == 0) {
      *length = i < script.first_lengths.size() ? script.first_lengths[i]
                                                : static_cast<int>(content.size());
    } else if (buffer != nullptr) {
      // Copies the whole content whatever length is reported, so a test's contents must fit the
      // buffer that its first length leads to.
      std::memcpy(buffer, content.data(), content.size());
      *length = i < script.second_lengths.size() ? script.second_lengths[i]
                                                 : static_cast<int>(content.size());
    }
  }
  // Appended last, since the index of this call was taken from the size on entry.
  seen.push_back(std::move(record));
  // Outputs have been written by now even if the scripted result is an error, which lets tests
  // show that ProviderCall keeps them from the caller after a failure.
  return call < script.results.size() ? script.results[call] : 0;
}

int OneText(int session, const unsigned char* input, int input_length, unsigned char* text,
            int* text_length) {
  return Respond(session, Bytes(input, input_length), {{text, text_length}});
}

// There is no input parameter, so the record holds an empty input.
int TwoTexts(int session, unsigned char* first, int* first_length, unsigned char* second,
             int* second_length) {
  return Respond(session, "", {{first, first_length}, {second, second_length}});
}

int NoOutput(int session, const unsigned char* input, int input_length) {
  return Respond(session, Bytes(input, input_length), {});
}

// The code is recorded as decimal text in the input field, so code 12 shows up as "12".
int Message(int session, int code, unsigned char* message, int* message_length) {
  return Respond(session, std::to_string(code), {{message, message_length}});
}

using OneTextFn = decltype(&OneText);
using TwoTextsFn = decltype(&TwoTexts);
using NoOutputFn = decltype(&NoOutput);
using MessageFn = decltype(&Message);

// Builds expected trace lines by joining label and suffix. Level 2 is what the tests expect when a
// call sets no trace level of its own.
std::vector<Line> Traces(const std::string& label, std::vector<std::string> suffixes,
                         int level = 2) {
  std::vector<Line> lines;
  for (const std::string& suffix : suffixes) lines.push_back({level, label + suffix});
  return lines;
}

const std::vector<std::string> kQueryTraces = {" first begin", " first end", " second begin",
                                               " second end"};

class ProviderCallTest : public ::testing::Test {
 protected:
  // Tests that loop over cases also call this by hand to start each case afresh. It does not empty
  // adapter_.calls, so a loop whose cases make error calls has to clear that list itself.
  void SetUp() override {
    script = Script();
    seen.clear();
    LogRecorder::Clear();
    adapter_.SetLogCallback(&LogRecorder::Callback);
  }

  // Filters the adapter's recorded operations down to the requests for an error text. Their
  // arguments are the code, the error name and the session, in that order, all as text.
  std::vector<FakePlugin::Call> ErrorCalls() const {
    std::vector<FakePlugin::Call> calls;
    for (const FakePlugin::Call& call : adapter_.calls) {
      if (call.operation == "GetErrMessage") calls.push_back(call);
    }
    return calls;
  }

  // The name appears in the expected error lines as "OES plugin (Demo)".
  FakePlugin adapter_{"Demo"};
};

// ---- The two-call size query ----

TEST_F(ProviderCallTest, QueryCallsTwiceAndCopiesExactlyTheReturnedBytes) {
  script.contents = {"ab\0cd"s};
  const std::string input = "in\0put"s;
  std::string text = "old";

  const int32_t result =
      ProviderCall(adapter_.CallContext(), "X_Get", 7).Query(&OneText, 7, In(input), Out(&text));

  EXPECT_EQ(result, 0);
  EXPECT_EQ(text, "ab\0cd"s);
  ASSERT_EQ(seen.size(), 2u);
  // First call: absent buffer, length 0; second: length + 1 zero bytes.
  EXPECT_TRUE(seen[0].outputs[0].absent);
  EXPECT_EQ(seen[0].outputs[0].length, 0);
  EXPECT_FALSE(seen[1].outputs[0].absent);
  EXPECT_EQ(seen[1].outputs[0].length, 5);
  EXPECT_EQ(seen[1].outputs[0].buffer, std::string(6, '\0'));
  for (const SeenCall& call : seen) {
    EXPECT_EQ(call.session, 7);
    EXPECT_EQ(call.input, input);
  }
  EXPECT_EQ(LogRecorder::Lines(), Traces("X_Get", kQueryTraces));
  EXPECT_TRUE(ErrorCalls().empty());
}

TEST_F(ProviderCallTest, QueryGivesEachOutputItsOwnLengthAndDeliversEmptyTexts) {
  script.contents = {"", "xyz"};
  std::string first = "old";
  std::string second = "old";

  EXPECT_EQ(
      ProviderCall(adapter_.CallContext(), "X_Two").Query(&TwoTexts, 0, Out(&first), Out(&second)),
      0);

  EXPECT_EQ(first, "");  // an empty text, not a missing one
  EXPECT_EQ(second, "xyz");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].outputs[0].buffer, std::string(1, '\0'));
  EXPECT_EQ(seen[1].outputs[1].buffer, std::string(4, '\0'));
}

TEST_F(ProviderCallTest, QueryFailureEndsTheOperationWithTheErrorLine) {
  struct Case {
    std::vector<int32_t> results;
    size_t calls;
    std::string error_name;
    std::vector<std::string> traces;
    CallStage stage;
  };
  const Case cases[] = {
      {{7}, 1, "after first", {" first begin", " first end"}, CallStage::kFirst},
      {{0, 9}, 2, "after second", kQueryTraces, CallStage::kSecond},
  };
  for (const Case& c : cases) {
    SetUp();
    adapter_.calls.clear();
    script.results = c.results;
    script.contents = {"data"};
    std::string text = "old";
    OwnedBuffer buffer = std::make_unique<unsigned char[]>(3);
    int buffer_length = 3;

    ProviderCall call(adapter_.CallContext(), "X_Get", 42);
    call.ErrorNames("after first", "after second");
    const int32_t result = call.Query(&TwoTexts, 42, Out(&text), Out(&buffer, &buffer_length));

    EXPECT_EQ(result, c.results.back());
    EXPECT_EQ(seen.size(), c.calls);
    EXPECT_EQ(text, "old") << "outputs stay untouched after a failure";
    EXPECT_EQ(buffer, nullptr) << "no handed-out buffer is left behind";
    EXPECT_EQ(call.failed_stage(), c.stage);
    EXPECT_EQ(LogRecorder::Lines(), Traces("X_Get", c.traces));
    EXPECT_EQ(ErrorCalls(),
              (std::vector<FakePlugin::Call>{
                  {"GetErrMessage", {std::to_string(c.results.back()), c.error_name, "42"}}}));
  }
}

TEST_F(ProviderCallTest, ToleratedCodesEndOrContinueWithoutAnErrorLine) {
  enum class Rule { kReturns, kReturnsAs, kAccepts };
  struct Case {
    Rule rule;
    std::vector<int32_t> results;
    int32_t expected;
    bool delivered;
  };
  const Case cases[] = {
      {Rule::kReturns, {1}, 1, false},          {Rule::kReturns, {0, 1}, 1, false},
      {Rule::kReturnsAs, {17895697}, 1, false}, {Rule::kReturnsAs, {0, 17895697}, 1, false},
      {Rule::kAccepts, {1, 1}, 0, true},        {Rule::kAccepts, {0, 1}, 0, true},
  };
  for (const Case& c : cases) {
    SetUp();
    script.results = c.results;
    script.contents = {"bytes"};
    std::string text = "old";
    ProviderCall call(adapter_.CallContext(), "X_Get");
    switch (c.rule) {
      case Rule::kReturns:
        call.Returns({1});
        break;
      case Rule::kReturnsAs:
        call.ReturnsAs(17895697, 1);
        break;
      case Rule::kAccepts:
        call.Accepts({1});
        break;
    }
    EXPECT_EQ(call.Query(&OneText, 0, In(""), Out(&text)), c.expected);
    EXPECT_EQ(text, c.delivered ? "bytes" : "old");
    EXPECT_TRUE(ErrorCalls().empty());
    EXPECT_EQ(seen.size(), c.results.size());
  }
}

TEST_F(ProviderCallTest, UntoleratedCodesStillFailBesideToleratedOnes) {
  script.results = {5};
  std::string text = "old";
  EXPECT_EQ(ProviderCall(adapter_.CallContext(), "X_Get")
                .Returns({1})
                .Accepts({2})
                .Query(&OneText, 0, In(""), Out(&text)),
            5);
  EXPECT_EQ(ErrorCalls().size(), 1u);
}

// ---- Clamping: a provider's length must never make us read past our buffer ----

TEST_F(ProviderCallTest, AnOverlongSecondLengthIsClampedToTheBufferAndLogged) {
  script.contents = {"abcd"};
  script.second_lengths = {1000};
  std::string text;

  EXPECT_EQ(ProviderCall(adapter_.CallContext(), "X_Get").Query(&OneText, 0, In(""), Out(&text)),
            0);

  EXPECT_EQ(text, "abcd\0"s) << "the whole buffer of length + 1 bytes, nothing beyond";
  const std::vector<Line>& lines = LogRecorder::Lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[2], (Line{2, "X_Get second begin"}));
  EXPECT_EQ(lines[3].level, 1);
  EXPECT_NE(lines[3].text.find("1000"), std::string::npos) << lines[3].text;
  EXPECT_EQ(lines[4], (Line{2, "X_Get second end"}));
}

TEST_F(ProviderCallTest, ClampingAppliesToHandedOutBuffersAndNegativeLengths) {
  struct Case {
    std::vector<int> first_lengths;
    std::vector<int> second_lengths;
    int expected_length;
  };
  const Case cases[] = {
      {{2}, {70000}, 3},  // the buffer of 2 + 1 bytes
      {{2}, {-4}, 0},
      {{-5}, {0}, 0},  // a negative first length asks for nothing
  };
  for (const Case& c : cases) {
    SetUp();
    script.contents = {""};
    script.first_lengths = c.first_lengths;
    script.second_lengths = c.second_lengths;
    OwnedBuffer buffer;
    int length = 99;

    EXPECT_EQ(ProviderCall(adapter_.CallContext(), "X_Get")
                  .Query(&OneText, 0, In(""), Out(&buffer, &length)),
              0);

    EXPECT_EQ(length, c.expected_length);
    ASSERT_NE(buffer, nullptr);
    int warnings = 0;
    for (const Line& line : LogRecorder::Lines()) warnings += line.level == 1;
    EXPECT_EQ(warnings, 1);
  }
}

// An output nobody reads gets its buffer, but its lengths say nothing worth a
// line; the same lengths on a read output are logged.
TEST_F(ProviderCallTest, UnreadOutputsGetTheirBuffersAndTheirLengthsNoLine) {
  for (const bool unread : {true, false}) {
    SCOPED_TRACE(unread);
    SetUp();
    script.contents = {"", "ab"};
    script.first_lengths = {-3, 2};
    script.second_lengths = {500, 2};
    std::string ignored;
    std::string text;

    ProviderCall call(adapter_.CallContext(), "X_Two");
    const int32_t result = unread ? call.Query(&TwoTexts, 0, Unread(), Out(&text))
                                  : call.Query(&TwoTexts, 0, Out(&ignored), Out(&text));

    EXPECT_EQ(result, 0);
    EXPECT_EQ(text, "ab");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FALSE(seen[1].outputs[0].absent);
    EXPECT_EQ(seen[1].outputs[0].buffer, std::string(1, '\0')) << "a negative length is 0";
    std::vector<Line> expected = Traces("X_Two", kQueryTraces);
    if (!unread) {
      expected.insert(expected.begin() + 2, {1, "provider reported the length -3; taken as 0"});
      expected.insert(expected.begin() + 4,
                      {1, "provider reported the length 500 for a buffer of 1 bytes; clamped"});
    }
    EXPECT_EQ(LogRecorder::Lines(), expected);
  }
}

TEST_F(ProviderCallTest, SecondUncheckedWritesTheOutputsWhateverTheSecondResult) {
  script.results = {0, 7};
  script.contents = {"abc"};
  std::string text = "old";

  EXPECT_EQ(ProviderCall(adapter_.CallContext(), "X_Get")
                .SecondUnchecked()
                .Query(&OneText, 0, In(""), Out(&text)),
            0);

  EXPECT_EQ(text, "abc");
  EXPECT_EQ(LogRecorder::Lines(), Traces("X_Get", kQueryTraces));
  EXPECT_TRUE(ErrorCalls().empty());

  // The first result is still examined.
  SetUp();
  script.results = {5};
  text = "old";
  EXPECT_EQ(ProviderCall(adapter_.CallContext(), "X_Get", 3)
                .SecondUnchecked()
                .Query(&OneText, 3, In(""), Out(&text)),
            5);
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_EQ(text, "old");
  EXPECT_EQ(ErrorCalls().size(), 1u);
}

// A caller without an adapter: the traces it prints reach standard output
// even without a log callback.
TEST_F(ProviderCallTest, PrintedTracesAlsoGoToStandardOutput) {
  for (const LogCallback log : {&LogRecorder::Callback, LogCallback{nullptr}}) {
    SetUp();
    script.contents = {"abc"};
    std::string text;
    testing::internal::CaptureStdout();

    EXPECT_EQ(ProviderCall({.log = log, .provider_name = {}, .error_text = {}}, "X_Get")
                  .Printed(kEndTrace | kSecondBeginTrace)
                  .Query(&OneText, 0, In(""), Out(&text)),
              0);

    EXPECT_EQ(testing::internal::GetCapturedStdout(), "X_Get first end\nX_Get second begin\n");
    EXPECT_EQ(text, "abc");
    EXPECT_EQ(LogRecorder::Lines(),
              log == nullptr ? std::vector<Line>{} : Traces("X_Get", kQueryTraces));
  }
}

// ---- The bound: a provider's length must never make us allocate without limit ----

TEST_F(ProviderCallTest, AFirstLengthBeyondTheBoundFailsTheCallWithoutAllocating) {
  enum class Rule { kChecked, kUnchecked, kAccepting };
  struct Case {
    int oversized;
    Rule rule;
  };
  const Case cases[] = {
      {kMaxOutputLength + 1, Rule::kChecked},
      {2'000'000'000, Rule::kChecked},
      {INT32_MAX, Rule::kChecked},
      {2'000'000'000, Rule::kUnchecked},
      {2'000'000'000, Rule::kAccepting},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.oversized);
    SetUp();
    adapter_.calls.clear();
    // The first output is harmless; the second reports the oversized length.
    script.first_lengths = {4, c.oversized};
    script.results = {c.rule == Rule::kAccepting ? 1 : 0};
    std::string text = "old";
    OwnedBuffer buffer = std::make_unique<unsigned char[]>(3);
    int buffer_length = 3;

    ProviderCall call(adapter_.CallContext(), "X_GetBig", 42);
    if (c.rule == Rule::kUnchecked) call.Unchecked();
    if (c.rule == Rule::kAccepting) call.Accepts({1});
    const int32_t result = call.Query(&TwoTexts, 42, Out(&text), Out(&buffer, &buffer_length));

    EXPECT_EQ(result, kOutputTooLarge);
    EXPECT_EQ(seen.size(), 1u) << "no second call";
    EXPECT_EQ(text, "old");
    EXPECT_EQ(buffer, nullptr) << "no handed-out buffer is left behind";
    EXPECT_EQ(call.failed_stage(), CallStage::kFirst);
    std::vector<Line> expected = Traces("X_GetBig", {" first begin", " first end"});
    expected.push_back({0, "X_GetBig reported the output length " + std::to_string(c.oversized) +
                               ", more than the 268435456 bytes accepted; the call failed"});
    EXPECT_EQ(LogRecorder::Lines(), expected);
    EXPECT_TRUE(ErrorCalls().empty()) << "the provider did not fail; nothing to ask it";
  }
}

TEST_F(ProviderCallTest, AFirstLengthOfExactlyTheBoundIsServed) {
  script.first_lengths = {kMaxOutputLength};
  script.contents = {"tail"};
  std::string text;

  EXPECT_EQ(ProviderCall(adapter_.CallContext(), "X_Get").Query(&OneText, 0, In(""), Out(&text)),
            0);

  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].outputs[0].length, kMaxOutputLength);
  EXPECT_EQ(text, "tail");
}

// ---- Buffer sizes ----

TEST_F(ProviderCallTest, BufferSizesFollowTheOutputsRule) {
  struct Case {
    BufferSize rule;
    int length;
    bool absent;
    int spare;
  };
  const Case cases[] = {
      {BufferSize::kLengthPlusOne, 3, false, 1},     {BufferSize::kLengthPlusOne, 0, false, 1},
      {BufferSize::kExactLength, 10, false, 0},      {BufferSize::kExactLength, 0, false, 0},
      {BufferSize::kExactLengthOrNone, 4, false, 0}, {BufferSize::kExactLengthOrNone, 0, true, 0},
  };
  for (const Case& c : cases) {
    SetUp();
    script.contents = {std::string(static_cast<size_t>(c.length), 'z')};
    script.spare = c.spare;
    std::string text = "old";
    TextSlot slot(&text);
    if (c.rule == BufferSize::kExactLength) slot.Exact();
    if (c.rule == BufferSize::kExactLengthOrNone) slot.ExactOrNone();

    EXPECT_EQ(ProviderCall(adapter_.CallContext(), "X_Get").Query(&OneText, 0, In(""), slot), 0);

    ASSERT_EQ(seen.size(), 2u);
    const SeenOutput& second = seen[1].outputs[0];
    EXPECT_EQ(second.absent, c.absent);
    if (!c.absent) {
      EXPECT_EQ(second.buffer, std::string(static_cast<size_t>(c.length + c.spare), '\0'));
      EXPECT_EQ(text, script.contents[0]);
    } else {
      EXPECT_EQ(text, "old") << "an output without a buffer is not written";
    }
#if TVR_HAS_ASAN
    // ASan gives an allocation of 0 bytes one addressable byte, so only
    // nonzero sizes show where the buffer ends.
    if (!c.absent && c.length + c.spare > 0) {
      EXPECT_TRUE(second.end_poisoned) << "buffer larger than length + " << c.spare;
      EXPECT_TRUE(second.last_addressable);
    }
#endif
  }
}

// ---- Outputs written whatever the result ----

TEST_F(ProviderCallTest, UncheckedQueriesDeliverWhateverTheResultAndWriteNoErrorLine) {
  script.results = {5, 9};
  script.contents = {"", "cert"};
  script.spare = 0;
  std::string first = "old";
  std::string second = "old";

  const int32_t result =
      ProviderCall(adapter_.CallContext(), "X_Check", 3)
          .Unchecked()
          .Query(&TwoTexts, 3, Out(&first).ExactOrNone(), Out(&second).ExactOrNone());

  EXPECT_EQ(result, 9);
  ASSERT_EQ(seen.size(), 2u) << "the first result is ignored";
  EXPECT_TRUE(seen[1].outputs[0].absent);
  EXPECT_EQ(first, "old");
  EXPECT_EQ(second, "cert");
  EXPECT_TRUE(ErrorCalls().empty());
  EXPECT_EQ(LogRecorder::Lines(), Traces("X_Check", kQueryTraces));
}

// ---- Kinds of outputs ----

TEST_F(ProviderCallTest, HandedOutBuffersEndWithAZeroAndUseTheCallersLength) {
  // The provider writes four bytes but reports two.
  script.contents = {"abcd"};
  script.first_lengths = {4};
  script.second_lengths = {2};
  OwnedBuffer buffer;
  int length = 77;

  EXPECT_EQ(ProviderCall(adapter_.CallContext(), "X_Digest")
                .Query(&OneText, 0, In(""), Out(&buffer, &length)),
            0);

  EXPECT_EQ(seen[0].outputs[0].length, 0) << "the caller's length starts at 0";
  EXPECT_EQ(length, 2);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.get()), 3), "ab\0"s);
}

TEST_F(ProviderCallTest, ListsAreSplitAtZeroBytesAndReportInvalidUtf8) {
  struct Case {
    bool traced;
    bool utf8_checked;
    std::vector<Line> lines_after_traces;
  };
  const std::string bad = "\xff\xfe";
  const Case cases[] = {
      {false, true, {{0, bad + " Is Not Valid UTF-8 String"}}},
      {true,
       true,
       {{2, "sealList: ["},
        {2, "A"},
        {2, "B"},
        {0, bad + " Is Not Valid UTF-8 String"},
        {2, bad},
        {2, "]"}}},
      {true, false, {{2, "sealList: ["}, {2, "A"}, {2, "B"}, {2, bad}, {2, "]"}}},
  };
  for (const Case& c : cases) {
    SetUp();
    script.contents = {"A\0\0B\0"s + bad + "\0"s};
    std::vector<std::string> list = {"kept"};
    ListSlot slot(&list);
    if (c.traced) slot.Traced();
    if (!c.utf8_checked) slot.WithoutUtf8Check();

    EXPECT_EQ(ProviderCall(adapter_.CallContext(), "X_List").Query(&OneText, 0, In(""), slot), 0);

    EXPECT_EQ(list, (std::vector<std::string>{"kept", "A", "B", bad}));
    std::vector<Line> expected = Traces("X_List", kQueryTraces);
    expected.insert(expected.end(), c.lines_after_traces.begin(), c.lines_after_traces.end());
    EXPECT_EQ(LogRecorder::Lines(), expected);
  }
}

TEST_F(ProviderCallTest, TextsCanStopAtTheirFirstZeroAndReportInvalidUtf8) {
  script.contents = {"AB\0CD"s, "\xc3"};
  std::string name;
  int name_length = 0;
  std::string company;

  EXPECT_EQ(ProviderCall(adapter_.CallContext(), "X_Info")
                .Query(&TwoTexts, 0, Out(&name).UpToZero().Length(&name_length),
                       Out(&company).Utf8Checked()),
            0);

  EXPECT_EQ(name, "AB");
  EXPECT_EQ(name_length, 5);
  EXPECT_EQ(company, "\xc3");
  EXPECT_EQ(LogRecorder::Lines().back(), (Line{0, "\xc3 Is Not Valid UTF-8 String"}));
}

// ---- Traces and notes ----

TEST_F(ProviderCallTest, QueryTraceVariants) {
  script.contents = {"x"};
  std::string text;
  ProviderCall(adapter_.CallContext(), "OESDegist")
      .Traces(kBeginTrace | kSecondBeginTrace)
      .TraceLevel(3)
      .AfterBegin("sealID Is 5")
      .Query(&OneText, 0, In(""), Out(&text));
  EXPECT_EQ(LogRecorder::Lines(),
            (std::vector<Line>{
                {3, "OESDegist first begin"}, {3, "sealID Is 5"}, {3, "OESDegist second begin"}}));
}

TEST_F(ProviderCallTest, EndTracesCanBeLimitedToSuccess) {
  struct Case {
    std::vector<int32_t> results;
    std::vector<std::string> traces;
  };
  const Case cases[] = {
      {{0, 0}, kQueryTraces},
      {{3}, {" first begin"}},
      {{0, 3}, {" first begin", " first end", " second begin"}},
  };
  for (const Case& c : cases) {
    SetUp();
    script.results = c.results;
    std::string text;
    ProviderCall call(adapter_.CallContext(), "Info");
    call.OnlyOnSuccess(kEndTrace | kSecondEndTrace).NoErrorCall();
    call.Query(&OneText, 0, In(""), Out(&text));
    EXPECT_EQ(LogRecorder::Lines(), Traces("Info", c.traces));
    EXPECT_TRUE(ErrorCalls().empty());
  }
}

TEST_F(ProviderCallTest, OnceFramesTheCallAndReportsFailures) {
  struct Case {
    std::string name;
    int32_t provider_result;
    int32_t expected;
    std::vector<Line> lines;
    bool error_call;
  };
  const Case cases[] = {
      {"success", 0, 0, {{2, "X_Do begin"}, {2, "X_Do end"}}, false},
      {"failure", 6, 6, {{2, "X_Do begin"}, {2, "X_Do end"}, {1, "X_Do failed"}}, true},
  };
  for (const Case& c : cases) {
    SetUp();
    adapter_.calls.clear();
    script.results = {c.provider_result};
    EXPECT_EQ(ProviderCall(adapter_.CallContext(), "X_Do", 8)
                  .FailureNote("X_Do failed", 1)
                  .ErrorName("Do")
                  .Once(&NoOutput, 8, In("data")),
              c.expected)
        << c.name;
    EXPECT_EQ(LogRecorder::Lines(), c.lines) << c.name;
    EXPECT_EQ(ErrorCalls().size(), c.error_call ? 1u : 0u) << c.name;
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].input, "data");
  }
  EXPECT_EQ(ErrorCalls()[0], (FakePlugin::Call{"GetErrMessage", {"6", "Do", "8"}}));
}

TEST_F(ProviderCallTest, OnceTraceVariants) {
  struct Case {
    std::string name;
    int32_t provider_result;
    std::function<void(ProviderCall&)> configure;
    std::vector<Line> lines;
  };
  const Case cases[] = {
      {"untraced", 0, [](ProviderCall& c) { c.Traces(kNoTraces); }, {}},
      {"level 3",
       0,
       [](ProviderCall& c) { c.TraceLevel(3); },
       {{3, "X_Do begin"}, {3, "X_Do end"}}},
      {"end only on success, failed",
       4,
       [](ProviderCall& c) { c.OnlyOnSuccess(kEndTrace).FailureNote("X_Do failed", 1); },
       {{2, "X_Do begin"}, {1, "X_Do failed"}}},
      {"end only on success, succeeded",
       0,
       [](ProviderCall& c) { c.OnlyOnSuccess(kEndTrace); },
       {{2, "X_Do begin"}, {2, "X_Do end"}}},
  };
  for (const Case& c : cases) {
    SetUp();
    script.results = {c.provider_result};
    ProviderCall call(adapter_.CallContext(), "X_Do");
    c.configure(call);
    call.Once(&NoOutput, 0, In(""));
    EXPECT_EQ(LogRecorder::Lines(), c.lines) << c.name;
  }
}

// Sets the session during the call and returns an error. It bypasses Respond, so it leaves no
// record and ignores the script.
int WritesSession(int* session) {
  *session = 31;
  return 2;
}

TEST_F(ProviderCallTest, ErrorSessionCanBeReadAfterTheCall) {
  int32_t session = 0;
  EXPECT_EQ(ProviderCall(adapter_.CallContext(), "X_Open")
                .ErrorSessionFrom(&session)
                .Once(&WritesSession, &session),
            2);
  EXPECT_EQ(ErrorCalls(),
            (std::vector<FakePlugin::Call>{{"GetErrMessage", {"2", "X_Open", "31"}}}));
}

TEST_F(ProviderCallTest, OnlyNegativeCodesCanBeFailures) {
  struct Case {
    int32_t provider_result;
    size_t error_calls;
  };
  for (const Case& c : {Case{0, 0}, Case{5, 0}, Case{-3, 1}}) {
    SetUp();
    adapter_.calls.clear();
    script.results = {c.provider_result};
    EXPECT_EQ(ProviderCall(adapter_.CallContext(), "OES_PrintCheck")
                  .FailsOnlyWhenNegative()
                  .Once(&NoOutput, 0, In("")),
              c.provider_result);
    EXPECT_EQ(ErrorCalls().size(), c.error_calls);
  }
}

// ---- Absent exports ----

TEST_F(ProviderCallTest, AbsentExportsAnswerNotSupportedWithTheirMessage) {
  std::string text = "old";
  const OneTextFn absent_query = nullptr;
  const NoOutputFn absent_once = nullptr;

  EXPECT_EQ(ProviderCall(adapter_.CallContext(), "X_Get")
                .Missing("X_Get is NULL")
                .Query(absent_query, 0, In(""), Out(&text)),
            kNotSupported);
  EXPECT_EQ(ProviderCall(adapter_.CallContext(), "X_Do")
                .Missing("X_Do NULL", 1)
                .Once(absent_once, 0, In("")),
            kNotSupported);
  EXPECT_EQ(ProviderCall(adapter_.CallContext(), "X_Quiet").Once(absent_once, 0, In("")),
            kNotSupported);

  EXPECT_EQ(text, "old");
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(LogRecorder::Lines(), (std::vector<Line>{{0, "X_Get is NULL"}, {1, "X_Do NULL"}}));
  EXPECT_TRUE(ErrorCalls().empty());
}

// ---- The error-text shape ----

class ErrorMessageTest : public ProviderCallTest {
 protected:
  std::string Fetch(MessageFn export_fn, int32_t code = 12) {
    return ProviderCall(adapter_.CallContext(), "X_GetErrMessage")
        .Missing("X_GetErrMessage is NULL")
        .ErrorMessage(code, "X_Sign", kTexts, export_fn, 4, code, MessageOut());
  }
  static constexpr ErrorTexts kTexts = {"FunPtr Is NULL", "Return Message Is Empty."};
};

// The results 3 and 4 neither stop the query nor cause an error call. The zero byte inside the
// message survives both in the returned text and in the log line, which names the failed function
// X_Sign and not the message export.
TEST_F(ErrorMessageTest, FetchesTheMessageIgnoringBothResults) {
  script.results = {3, 4};
  script.contents = {"bad\0seal"s};

  EXPECT_EQ(Fetch(&Message), "bad\0seal"s);

  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].session, 4);
  EXPECT_EQ(seen[0].input, "12");
  std::vector<Line> expected = Traces("X_GetErrMessage", kQueryTraces);
  expected.push_back(
      {0, "Call OES plugin (Demo) fun (X_Sign) error, ErrorCode(12),ErrorMsg: bad\0seal"s});
  EXPECT_EQ(LogRecorder::Lines(), expected);
  EXPECT_TRUE(ErrorCalls().empty()) << "the error text never asks for an error text";
}

// A first length of 0 already settles the answer, so the export is not called again and the
// substitute text also goes into the error line.
TEST_F(ErrorMessageTest, LengthZeroGivesTheEmptyTextAfterOneCall) {
  script.contents = {""};
  EXPECT_EQ(Fetch(&Message), "Return Message Is Empty.");
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_EQ(LogRecorder::Lines().back(),
            (Line{0,
                  "Call OES plugin (Demo) fun (X_Sign) error, ErrorCode(12),ErrorMsg: Return "
                  "Message Is Empty."}));
}

// The invalid message is still returned as it came; the report is simply the line just before the
// error line. The negative code shows that the sign is kept.
TEST_F(ErrorMessageTest, InvalidUtf8IsReportedBeforeTheErrorLine) {
  script.contents = {"\xb4\xed"};
  EXPECT_EQ(Fetch(&Message, -1), "\xb4\xed");
  const std::vector<Line>& lines = LogRecorder::Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], (Line{0, "\xb4\xed Is Not Valid UTF-8 String"}));
  EXPECT_EQ(lines.back().text,
            "Call OES plugin (Demo) fun (X_Sign) error, ErrorCode(-1),ErrorMsg: \xb4\xed");
}

// No error line is written in this case: the Missing message is the entire log.
TEST_F(ErrorMessageTest, AbsentExportGivesItsFixedText) {
  EXPECT_EQ(Fetch(nullptr), "FunPtr Is NULL");
  EXPECT_EQ(LogRecorder::Lines(), (std::vector<Line>{{0, "X_GetErrMessage is NULL"}}));
}

// The reported 1048576 is cut to the buffer's 3 + 1 bytes, so the message ends with the buffer's
// zero byte.
TEST_F(ErrorMessageTest, AnOverlongMessageLengthIsClamped) {
  script.contents = {"msg"};
  script.second_lengths = {1 << 20};
  EXPECT_EQ(Fetch(&Message), "msg\0"s);
}

// An oversized length gives the caller no error code here, just the same substitute text as an
// empty message. The four lines are the two traces of the first call, the refusal and the error
// line.
TEST_F(ErrorMessageTest, AMessageLengthBeyondTheBoundGivesTheEmptyText) {
  script.first_lengths = {kMaxOutputLength + 1};
  EXPECT_EQ(Fetch(&Message), "Return Message Is Empty.");
  EXPECT_EQ(seen.size(), 1u) << "no second call";
  const std::vector<Line>& lines = LogRecorder::Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2], (Line{0,
                            "X_GetErrMessage reported the output length 268435457, more than the "
                            "268435456 bytes accepted; the call failed"}));
  EXPECT_EQ(lines[3].text,
            "Call OES plugin (Demo) fun (X_Sign) error, ErrorCode(12),ErrorMsg: Return Message Is "
            "Empty.");
}

// ---- Without a log callback ----

TEST_F(ProviderCallTest, WorksWithoutALogCallback) {
  adapter_.SetLogCallback(nullptr);
  script.results = {0, 0, 5};
  script.contents = {"\xff"};
  std::string text;
  EXPECT_EQ(ProviderCall(adapter_.CallContext(), "X")
                .Query(&OneText, 0, In(""), Out(&text).Utf8Checked()),
            0);
  EXPECT_EQ(text, "\xff");
  EXPECT_EQ(ProviderCall(adapter_.CallContext(), "X").Once(&NoOutput, 0, In("")), 5);
  EXPECT_EQ(ErrorCalls().size(), 1u);
  EXPECT_TRUE(LogRecorder::Lines().empty());
}

}  // namespace
