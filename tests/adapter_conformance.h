// What the adapter conformance suite (adapters/adapter_conformance_test.cc)
// needs to know of a provider generation. The suite tests, once for every
// generation, the behaviour all adapters share: missing exports, failed
// calls, operations the generation lacks, byte-exact outputs, lengths a
// provider lies about, buffers handed to the caller, unloading. A generation
// takes part through a traits struct (tests/oesv4_conformance_traits.h is
// the one of OESV4) that names its adapter and its scriptable test provider
// and lists its operations in the tables below.
// Test-only; not thread-safe.
#pragma once

#include <gmock/gmock.h>

#include <concepts>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "adapters/adapter_operations.h"
#include "adapters/crf_oes_plugin.h"
#include "tests/adapter_test_support.h"

namespace adapter_test {

// The first fixed-size value (session, handle, ...) every export writes in
// the failure test, before it fails.
constexpr int32_t kWrittenSession = 77;

// Runs one adapter operation with its outputs in `Outputs`.
using Operation = std::function<int32_t(CRF_OESPlugin&, Outputs&)>;

// An operation that calls a provider export, with what it reports when the
// export is absent and when the export fails.
struct ProviderOperation {
  const char* name;
  const char* export_name;
  Line missing;            // logged without the export (empty text: it falls back)
  const char* error_name;  // function name of the error line after a failure
  Operation run;
  bool two_call = false;             // a size query, which can fail in either call
  bool error_line = true;            // a failure writes the error line
  int32_t error_session = kSession;  // the session the error text is asked for
  // Lines written before the missing-export message, such as the opening
  // trace of an operation that calls several exports.
  std::vector<Line> before_missing = {};
  // Function name of the error line after a failed second call, when it
  // differs from error_name.
  const char* second_error_name = nullptr;
};

// An operation the generation does not offer, and what it answers at once,
// calling no export: its result, what it leaves in the text output (most
// leave it untouched) and the lines it logs.
struct LackedOperation {
  const char* name;
  Operation run;
  int32_t result;
  ::testing::Matcher<const std::string&> text = kUntouched;
  std::vector<Line> lines = {};
};

// An operation whose result is an answer rather than a status
// (HasDigestInit, GetErrMessage): its answer as text ("true" or "false" for
// a yes or no) when the provider is scripted with `script`, the calls the
// provider records and the lines the adapter logs.
struct AnswerOperation {
  const char* what;  // the operation's name, then what sets the case apart
  std::string script;
  std::function<std::string(CRF_OESPlugin&)> run;
  std::string answer;
  std::vector<std::string> calls;
  std::vector<Line> lines = {};
};

// The answer of HasDigestInit as the text an AnswerOperation compares.
inline std::string AskHasDigestInit(CRF_OESPlugin& a) {
  return a.HasDigestInit() ? "true" : "false";
}

// GetErrMessage of the generation `Traits` for a failure of "Sign": the
// provider's text, and `when_empty` when the provider has none. Either way
// the adapter logs the error line of the failure itself.
template <typename Traits>
std::vector<AnswerOperation> ErrorTextAnswers(const std::string& when_empty) {
  const auto ask = [](CRF_OESPlugin& a) { return a.GetErrMessage(7, "Sign", kSession); };
  const std::string script = std::string("{\"") + Traits::kErrorTextExport + "\": {\"outputs\": [";
  const std::string first_call = Traits::ErrorTextCall(kSession, 7);
  const auto error_line = [](const std::string& text) {
    return Line{0, ProviderErrorLine(Traits::kProviderName, "Sign", 7, text)};
  };
  return {
      {"GetErrMessage",
       script + "\"bad thing\"]}}",
       ask,
       "bad thing",
       {first_call, SecondCall(first_call, 9)},
       Concat(Traces(Traits::kErrorTextExport, kQueryTraces), {error_line("bad thing")})},
      {"GetErrMessage without a text",
       script + "\"\"]}}",
       ask,
       when_empty,
       {first_call},
       Concat(Traces(Traits::kErrorTextExport, {" first begin", " first end"}),
              {error_line(when_empty)})},
  };
}

// `first` followed by `second`.
template <typename T>
std::vector<T> Joined(std::vector<T> first, const std::vector<T>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// A successful operation that delivers the outputs `Outs` of one two-call
// export: what the provider records for its first call and what the
// adapter logs.
template <typename... Outs>
struct OutputOperation {
  const char* what;  // the operation's name, then what sets the case apart
  const char* export_name;
  std::function<int32_t(CRF_OESPlugin&, Outs...)> run;
  std::string first_call;
  std::vector<Line> lines;
};
// One text.
using TextOperation = OutputOperation<std::string*>;
// One buffer handed to the caller, with its length.
using BufferOperation = OutputOperation<OwnedBuffer*, int*>;

// The name of every operation slot, from the lists that declare them: each
// generation's traits must name every one in a table, so that a slot added
// to the lists is tested (or stated as lacked) in every generation.
#define ADAPTER_TEST_SLOT_NAME(result, name, parameters, arguments) #name,
inline constexpr const char* kOperationSlots[] = {CRF_PLUGIN_WRAPPER_OPERATIONS(
    ADAPTER_TEST_SLOT_NAME) CRF_OES_PLUGIN_OPERATIONS(ADAPTER_TEST_SLOT_NAME)};
#undef ADAPTER_TEST_SLOT_NAME

// A generation's traits.
template <typename T>
concept ConformanceTraits = requires(int32_t session, int code) {
  // The adapter class, made with its default constructor.
  typename T::Adapter;
  requires std::derived_from<typename T::Adapter, CRF_OESPlugin>;
  // Names the suite's instance: "OESV4".
  { T::kGeneration } -> std::convertible_to<const char*>;
  // The provider name the test provider reports unless a script says otherwise.
  { T::kProviderName } -> std::convertible_to<const char*>;
  // Paths of the test provider with every export and of the one with only
  // the information export.
  { T::Library() } -> std::same_as<std::string>;
  { T::BareLibrary() } -> std::same_as<std::string>;
  // The export that answers error texts, and the record line of its first
  // call for `code` in `session`.
  { T::kErrorTextExport } -> std::convertible_to<const char*>;
  { T::ErrorTextCall(session, code) } -> std::same_as<std::string>;
  // Every operation that calls an export for a status; those the generation
  // lacks; those that answer a value; those that deliver one text; those
  // that hand one buffer to the caller.
  { T::Operations() } -> std::same_as<const std::vector<ProviderOperation>&>;
  { T::LackedOperations() } -> std::same_as<const std::vector<LackedOperation>&>;
  { T::AnswerOperations() } -> std::same_as<const std::vector<AnswerOperation>&>;
  { T::TextOperations() } -> std::same_as<const std::vector<TextOperation>&>;
  { T::BufferOperations() } -> std::same_as<const std::vector<BufferOperation>&>;
};

}  // namespace adapter_test
