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

#include <concepts>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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
  std::vector<Line> preamble = {};   // logged before the export is looked at
};

// An operation the generation does not offer, and what it answers at once.
struct LackedOperation {
  const char* name;
  Operation run;
  int32_t result;
};

// A successful operation that delivers the outputs `Outs` of one two-call
// export: what the provider records for its first call and what the
// adapter logs.
template <typename... Outs>
struct OutputOperation {
  const char* what;
  const char* export_name;
  std::function<int32_t(CRF_OESPlugin&, Outs...)> run;
  std::string first_call;
  std::vector<Line> lines;
};
// One text.
using TextOperation = OutputOperation<std::string*>;
// One buffer handed to the caller, with its length.
using BufferOperation = OutputOperation<OwnedBuffer*, int*>;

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
  // Every operation that calls an export; those the generation lacks; those
  // that deliver one text; those that hand one buffer to the caller.
  { T::Operations() } -> std::same_as<const std::vector<ProviderOperation>&>;
  { T::LackedOperations() } -> std::same_as<const std::vector<LackedOperation>&>;
  { T::TextOperations() } -> std::same_as<const std::vector<TextOperation>&>;
  { T::BufferOperations() } -> std::same_as<const std::vector<BufferOperation>&>;
};

}  // namespace adapter_test
