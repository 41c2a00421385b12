// The behaviour every generation's adapter shares, written once and run for
// each generation named in `Generations` through its traits
// (tests/adapter_conformance.h), in process and remote, through the channel
// to a provider host (tests/conformance_adapters.h). A generation joins with
// a traits struct of its own, as tests/oesv4_conformance_traits.h is for
// OESV4.
#include "tests/adapter_conformance.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/conformance_adapters.h"
#include "tests/log_recorder.h"
#include "tests/oesapi_conformance_traits.h"
#include "tests/oesgjb_conformance_traits.h"
#include "tests/oesv2_conformance_traits.h"
#include "tests/oesv4_conformance_traits.h"
#include "tests/test_provider.h"

namespace adapter_test {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

template <typename Traits>
class AdapterConformanceTest : public ScriptedProviderTest {
 protected:
  void SetUp() override { LogRecorder::Clear(); }

  // Scripts the test provider at `path` and loads the adapter from it; the
  // log and the provider's record are empty afterwards.
  void Load(const std::string& script, const std::string& path = Traits::Library()) {
    provider_ = std::make_unique<TestProvider>(path);
    ASSERT_TRUE(provider_->Script(script));
    adapter_ = ConformanceAdapter<Traits>(path);
    ASSERT_NE(adapter_, nullptr);
    provider_->TakeRecord();
    LogRecorder::Clear();
  }

  CRF_OESPlugin& adapter() { return *adapter_; }

  std::unique_ptr<CRF_OESPlugin> adapter_;
};

// The instances' names in the tests' names.
struct InstanceNames {
  template <typename Traits>
  static std::string GetName(int) {
    return InstanceName<Traits>();
  }
};

// Every generation, in process and remote.
using Generations =
    ::testing::Types<OESV4Traits, OESV2Traits, OESGJBTraits, OESAPIDatedTraits, OESAPIPlainTraits,
                     Remote<OESV4Traits>, Remote<OESV2Traits>, Remote<OESGJBTraits>,
                     Remote<OESAPIDatedTraits>, Remote<OESAPIPlainTraits>>;
TYPED_TEST_SUITE(AdapterConformanceTest, Generations, InstanceNames);

// ---- The tables ----

// The operations a generation's tables name: those calling an export, those
// it lacks, and those answering a value or delivering outputs (by the first
// word of the case).
template <ConformanceTraits Traits>
std::set<std::string> NamedOperations() {
  std::set<std::string> names;
  for (const ProviderOperation& operation : Traits::Operations()) names.insert(operation.name);
  for (const LackedOperation& operation : Traits::LackedOperations()) names.insert(operation.name);
  const auto add_case = [&](const char* what) {
    const std::string text = what;
    names.insert(text.substr(0, text.find(' ')));
  };
  for (const AnswerOperation& operation : Traits::AnswerOperations()) add_case(operation.what);
  for (const TextOperation& operation : Traits::TextOperations()) add_case(operation.what);
  for (const BufferOperation& operation : Traits::BufferOperations()) add_case(operation.what);
  return names;
}

TYPED_TEST(AdapterConformanceTest, EveryOperationSlotIsInTheTables) {
  const std::set<std::string> named = NamedOperations<TypeParam>();
  for (const char* slot : kOperationSlots) {
    EXPECT_TRUE(named.contains(slot)) << slot << " is in no table of " << TypeParam::kGeneration;
  }
  // And the tables name nothing but slots: a misspelt name covers none.
  const std::set<std::string> slots(std::begin(kOperationSlots), std::end(kOperationSlots));
  for (const std::string& name : named) {
    EXPECT_TRUE(slots.contains(name))
        << name << " in the tables of " << TypeParam::kGeneration << " is no operation slot";
  }
}

// ---- Missing exports and failures ----

TYPED_TEST(AdapterConformanceTest, MissingExportsAnswerNotSupportedWithTheirMessage) {
  this->Load("{}", TypeParam::BareLibrary());
  for (const ProviderOperation& operation : TypeParam::Operations()) {
    if (operation.missing.text.empty()) continue;
    SCOPED_TRACE(operation.name);
    LogRecorder::Clear();
    Outputs outputs;

    EXPECT_EQ(operation.run(this->adapter(), outputs), 250539758);

    EXPECT_EQ(LogRecorder::Lines(), Concat(operation.before_missing, {operation.missing}));
    ExpectAllUntouched(outputs);
    EXPECT_THAT(this->Calls(), IsEmpty());
  }
}

TYPED_TEST(AdapterConformanceTest, FailedCallsWriteTheErrorLineAndLeaveOutputsAlone) {
  this->Load("{}");
  for (const ProviderOperation& operation : TypeParam::Operations()) {
    if (!operation.error_line) continue;
    struct Failure {
      std::string results;
      std::string error_name;
    };
    std::vector<Failure> failures = {{"[7]", operation.error_name}};
    if (operation.two_call) {
      failures.push_back({"[0, 7]", operation.second_error_name != nullptr
                                        ? operation.second_error_name
                                        : operation.error_name});
    }
    for (const auto& [results, error_name] : failures) {
      SCOPED_TRACE(std::string(operation.name) + " results " + results);
      this->Script("{\"" + std::string(operation.export_name) + "\": {\"results\": " + results +
                   ", \"outputs\": [\"x\", \"y\", \"z\"], \"values\": [" +
                   std::to_string(kWrittenSession) + ", 78]}, \"" + TypeParam::kErrorTextExport +
                   R"(": {"outputs": ["bad thing"]}})");
      Outputs outputs;

      EXPECT_EQ(operation.run(this->adapter(), outputs), 7);

      EXPECT_THAT(LogRecorder::Lines(),
                  Contains(Line{
                      0, ProviderErrorLine(TypeParam::kProviderName, error_name, 7, "bad thing")}));
      EXPECT_THAT(this->Calls(), Contains(TypeParam::ErrorTextCall(operation.error_session, 7)));
      ExpectTextsUntouched(outputs);
    }
  }
}

TYPED_TEST(AdapterConformanceTest, OperationsTheGenerationLacksAnswerAtOnce) {
  this->Load("{}");
  for (const LackedOperation& operation : TypeParam::LackedOperations()) {
    SCOPED_TRACE(operation.name);
    Outputs outputs;

    EXPECT_EQ(operation.run(this->adapter(), outputs), operation.result);

    EXPECT_THAT(outputs.text, operation.text);
    outputs.text = kUntouched;
    ExpectAllUntouched(outputs);
    EXPECT_EQ(LogRecorder::Lines(), operation.lines);
    EXPECT_THAT(this->Calls(), IsEmpty());
  }
}

TYPED_TEST(AdapterConformanceTest, AnswersOtherThanStatusesAreThoseOfTheProvider) {
  this->Load("{}");
  for (const AnswerOperation& operation : TypeParam::AnswerOperations()) {
    SCOPED_TRACE(operation.what);
    this->Script(operation.script);

    EXPECT_EQ(operation.run(this->adapter()), operation.answer);

    EXPECT_EQ(this->Calls(), operation.calls);
    EXPECT_EQ(LogRecorder::Lines(), operation.lines);
  }
}

// ---- Outputs ----

TYPED_TEST(AdapterConformanceTest, TextOutputsArriveWholeAndInputsInOrder) {
  const std::string answer("r\0\xffs", 4);
  this->Load("{}");
  for (const TextOperation& operation : TypeParam::TextOperations()) {
    SCOPED_TRACE(operation.what);
    this->Script("{\"" + std::string(operation.export_name) + "\": {\"outputs\": [{\"hex\": \"" +
                 Hex(answer) + "\"}]}}");
    std::string out = kUntouched;

    EXPECT_EQ(operation.run(this->adapter(), &out), 0);

    EXPECT_EQ(out, answer);
    EXPECT_THAT(this->Calls(),
                ElementsAre(operation.first_call, SecondCall(operation.first_call, 4)));
    EXPECT_EQ(LogRecorder::Lines(), operation.lines);
  }
}

TYPED_TEST(AdapterConformanceTest, LyingLengthsAreClampedToTheBuffer) {
  struct Case {
    const char* what;
    const char* lengths;  // the script's first and second lengths
    std::string text;     // what the caller receives
  };
  const Case cases[] = {
      // The provider could write only the three bytes it asked for; the
      // spare zero byte of the buffer is all the overlong length adds.
      {"second length beyond the buffer", R"("first_lengths": [3], "second_lengths": [50])",
       std::string("abc\0", 4)},
      {"negative second length", R"("first_lengths": [2], "second_lengths": [-4])", ""},
      {"negative first length", R"("first_lengths": [-5])", ""},
  };
  this->Load("{}");
  for (const TextOperation& operation : TypeParam::TextOperations()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(operation.what) + ", " + c.what);
      this->Script("{\"" + std::string(operation.export_name) + R"(": {"outputs": ["abcdef"], )" +
                   c.lengths + "}}");
      std::string out = kUntouched;

      EXPECT_EQ(operation.run(this->adapter(), &out), 0);

      EXPECT_EQ(out, c.text);
      EXPECT_THAT(LogRecorder::Lines(), Contains(Field(&Line::level, 1)));
    }
  }
}

TYPED_TEST(AdapterConformanceTest, AFirstLengthBeyondTheBoundEndsTheOperation) {
  const std::string oversized = std::to_string(kMaxOutputLength + 1);
  this->Load("{}");
  for (const ProviderOperation& operation : TypeParam::Operations()) {
    if (!operation.two_call) continue;
    SCOPED_TRACE(operation.name);
    this->Script("{\"" + std::string(operation.export_name) + "\": {\"first_lengths\": [" +
                 oversized + "]}}");
    Outputs outputs;

    EXPECT_EQ(operation.run(this->adapter(), outputs), 250539759);

    // Only the size query: no second call, no error text.
    EXPECT_THAT(this->Calls(), SizeIs(1));
    EXPECT_THAT(LogRecorder::Lines(),
                Contains(AllOf(Field(&Line::level, 0),
                               Field(&Line::text, HasSubstr(" reported the output length " +
                                                            oversized + ", more than the")))));
    ExpectTextsUntouched(outputs);
  }
}

TYPED_TEST(AdapterConformanceTest, BuffersGoToTheCallerWithAZeroAfterTheData) {
  this->Load("{}");
  for (const BufferOperation& operation : TypeParam::BufferOperations()) {
    SCOPED_TRACE(operation.what);
    this->Script("{\"" + std::string(operation.export_name) +
                 "\": {\"outputs\": [\"d\\u0000g\"]}}");
    OwnedBuffer buffer;
    int length = -1;

    EXPECT_EQ(operation.run(this->adapter(), &buffer, &length), 0);

    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(Bytes(buffer, length + 1), std::string("d\0g\0", 4));
    EXPECT_THAT(this->Calls(),
                ElementsAre(operation.first_call, SecondCall(operation.first_call, 3)));
    EXPECT_EQ(LogRecorder::Lines(), operation.lines);
  }
}

// ---- Loading ----

// The registry opens the library and hands it over; an adapter given none
// traces its start, says it has no library object, and keeps none.
TYPED_TEST(AdapterConformanceTest, LoadFailsWithoutALibrary) {
  typename TypeParam::Adapter adapter;
  adapter.SetLogCallback(&LogRecorder::Callback);
  adapter.SetOESPath(TypeParam::Library());
  LogRecorder::Clear();

  EXPECT_FALSE(adapter.Load(nullptr));

  const std::vector<Line> lines = LogRecorder::Lines();
  ASSERT_THAT(lines, SizeIs(2));
  EXPECT_EQ(lines[0].level, 2);
  const std::string file_name = std::filesystem::path(TypeParam::Library()).filename().string();
  EXPECT_THAT(lines[0].text, AllOf(HasSubstr(file_name), HasSubstr(" begin")));
  EXPECT_EQ(lines[1].level, 0);
  EXPECT_THAT(lines[1].text, AllOf(HasSubstr("Load failed,new "), HasSubstr(" return NULL")));
  EXPECT_EQ(adapter.OESName(), "");
  LogRecorder::Clear();
  EXPECT_FALSE(adapter.HasFunc("OES_Sign"));
  EXPECT_THAT(LogRecorder::Lines(), ElementsAre(Line{0, "m_hPlugin is NULL"}));
}

// ---- Unloading ----

TYPED_TEST(AdapterConformanceTest, DestroyingTheAdapterUnloadsItsLibraryOnce) {
  const Line unloaded{2, std::string("UnLoad oes success: ") + TypeParam::kProviderName};
  this->Load("{}");
  this->adapter_.reset();
  EXPECT_THAT(LogRecorder::Lines(), ElementsAre(unloaded));

  this->Load("{}");
  this->adapter().Unload();
  this->adapter_.reset();
  EXPECT_THAT(LogRecorder::Lines(), ElementsAre(unloaded));
}

// ---- Remote only ----

// The remote instances, whose adapters can be held against the same
// generation's adapter in process.
template <typename Traits>
class RemoteConformanceTest : public AdapterConformanceTest<Traits> {};

using RemoteGenerations =
    ::testing::Types<Remote<OESV4Traits>, Remote<OESV2Traits>, Remote<OESGJBTraits>,
                     Remote<OESAPIDatedTraits>, Remote<OESAPIPlainTraits>>;
TYPED_TEST_SUITE(RemoteConformanceTest, RemoteGenerations, InstanceNames);

// Every byte an operation delivers, its status, its log lines and what
// reached the provider.
struct Outcome {
  int32_t result = 0;
  Outputs outputs;
  std::vector<Line> lines;
  std::vector<std::string> calls;
};

void ExpectSameOutcome(const Outcome& remote, const Outcome& local) {
  EXPECT_EQ(remote.result, local.result);
  EXPECT_EQ(remote.lines, local.lines);
  EXPECT_EQ(remote.calls, local.calls);
  ExpectSameOutputs(remote.outputs, local.outputs);
}

TYPED_TEST(RemoteConformanceTest, EverySuccessfulOperationDeliversWhatItDoesInProcess) {
  // Each output of the export a different text with a zero and a byte that
  // is no UTF-8, more of them than any export has; every fixed-size output
  // a value of its own.
  std::string outputs;
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    outputs += std::string(letter == 'a' ? "" : ", ") + "{\"hex\": \"" +
               Hex(std::string("\xff\0", 2) + letter) + "\"}";
  }
  this->Load("{}");
  std::unique_ptr<CRF_OESPlugin> local =
      ConformanceAdapter<typename TypeParam::InProcess>(TypeParam::Library());
  ASSERT_NE(local, nullptr);
  for (const ProviderOperation& operation : TypeParam::Operations()) {
    SCOPED_TRACE(operation.name);
    const std::string script = "{\"" + std::string(operation.export_name) + "\": {\"outputs\": [" +
                               outputs + "], \"values\": [61, 62, 63]}}";
    const auto run = [&](CRF_OESPlugin& adapter) {
      this->Script(script);
      Outcome outcome;
      outcome.result = operation.run(adapter, outcome.outputs);
      outcome.lines = LogRecorder::Lines();
      outcome.calls = this->Calls();
      return outcome;
    };
    const Outcome in_process = run(*local);
    const Outcome remote = run(this->adapter());

    EXPECT_EQ(in_process.result, 0);
    ExpectSameOutcome(remote, in_process);
  }
}

}  // namespace
}  // namespace adapter_test
