// Test support for the adapters of the OESV2 family (adapters/oesv2_plugin_test.cc,
// adapters/oesgjb_plugin_test.cc): a fixture that loads the adapter from its
// scriptable test provider, the check of how each operation treats the
// provider's code 1, and the check of a signature record filled from one
// export.
// Test-only; not thread-safe.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/adapter_conformance.h"
#include "tests/adapter_test_support.h"
#include "tests/log_recorder.h"
#include "tests/test_provider.h"

namespace adapter_test {

// How an operation treats the provider's code 1.
enum class CodeOne {
  kHandedBack,  // returned as it is, without an error line
  kSuccess,     // taken as success: 0, outputs written
  kFailure,     // an ordinary failure: returned with an error line
};

// The adapter of `Traits` (tests/adapter_conformance.h) with its log
// recorded, loaded from a variant of its test provider.
template <ConformanceTraits Traits>
class OESV2FamilyTest : public ScriptedProviderTest {
 protected:
  void SetUp() override {
    LogRecorder::Clear();
    adapter_.SetLogCallback(&LogRecorder::Callback);
  }

  // Scripts the library at `path` and loads the adapter from it; the log and
  // the provider's record are empty afterwards.
  void Load(const std::string& script, const std::string& path = Traits::Library()) {
    LoadInto(adapter_, script, path);
  }

  // The same for another adapter, which logs to the recorder too.
  void LoadInto(typename Traits::Adapter& adapter, const std::string& script,
                const std::string& path) {
    this->LoadFrom(adapter, path, script);
  }

  // The names of the exports called, in order.
  std::vector<std::string> ExportsCalled() {
    std::vector<std::string> names;
    for (const std::string& call : Calls()) names.push_back(call.substr(0, call.find('(')));
    return names;
  }

  std::string ErrorLine(const std::string& function, int code, const std::string& message) {
    return ProviderErrorLine(Traits::kProviderName, function, code, message);
  }

  // Runs every operation of the traits with code 1 from the first call and,
  // for size queries, from the second, and checks it as `outcomes` says; an
  // operation missing there fails the test.
  void ExpectCodeOneHandling(const std::map<std::string, CodeOne>& outcomes) {
    Load("{}");
    for (const ProviderOperation& operation : Traits::Operations()) {
      const auto outcome = outcomes.find(operation.name);
      ASSERT_NE(outcome, outcomes.end()) << operation.name << " has no expected outcome";
      std::vector<std::string> result_lists = {"[1]"};
      if (operation.two_call) result_lists.push_back("[0, 1]");
      for (const std::string& results : result_lists) {
        SCOPED_TRACE(std::string(operation.name) + " results " + results);
        Script("{\"" + std::string(operation.export_name) + "\": {\"results\": " + results +
               R"(, "outputs": ["x", "y", "z"]}})");
        Outputs outputs;

        const int32_t result = operation.run(adapter_, outputs);

        const std::vector<std::string> calls = Calls();
        const bool error_text_asked = std::find(calls.begin(), calls.end(),
                                                Traits::ErrorTextCall(kSession, 1)) != calls.end();
        switch (outcome->second) {
          case CodeOne::kHandedBack:
            EXPECT_EQ(result, 1);
            EXPECT_FALSE(error_text_asked);
            ExpectTextsUntouched(outputs);
            break;
          case CodeOne::kSuccess:
            EXPECT_EQ(result, 0);
            EXPECT_FALSE(error_text_asked);
            break;
          case CodeOne::kFailure:
            EXPECT_EQ(result, 1);
            EXPECT_TRUE(error_text_asked);
            ExpectTextsUntouched(outputs);
            break;
        }
      }
    }
  }

  // One export that fills a signature record: its name, how the operation is
  // run, the record line of its first call up to the first output, the
  // fields it fills in the export's order (null: an output the record does
  // not keep) and those whose texts are tested for UTF-8.
  using InfoField = std::string SignatureInfo::*;
  struct RecordCase {
    const char* export_name;
    std::function<int32_t(typename Traits::Adapter&, SignatureInfo*)> run;
    std::string call_before_outputs;  // e.g. R"(OES_GetSealInfo("data")"
    std::vector<InfoField> outputs;
    std::vector<InfoField> utf8_checked;
  };

  // Output i is the byte 0xff (never valid UTF-8 alone) and the i-th letter.
  static std::string Value(size_t i) { return std::string("\xff") + static_cast<char>('a' + i); }

  // Scripts the export with a distinct value per output, runs the case on
  // `adapter` and checks every field of the record and the UTF-8 reports.
  void ExpectRecordFilled(const RecordCase& c) { ExpectRecordFilled(adapter_, c); }
  void ExpectRecordFilled(typename Traits::Adapter& adapter, const RecordCase& c) {
    std::string answers;
    std::string first_call = c.call_before_outputs;
    for (size_t i = 0; i < c.outputs.size(); ++i) {
      answers += (i == 0 ? "" : ", ") + ("{\"hex\": \"" + Hex(Value(i)) + "\"}");
      first_call += ", out(null,0)";
    }
    first_call += ")";
    Script("{\"" + std::string(c.export_name) + "\": {\"outputs\": [" + answers + "]}}");
    Outputs outputs;

    EXPECT_EQ(c.run(adapter, &outputs.info), 0);

    std::vector<Line> utf8_reports;
    for (size_t i = 0; i < c.outputs.size(); ++i) {
      if (c.outputs[i] == nullptr) continue;
      EXPECT_EQ(outputs.info.*c.outputs[i], Value(i)) << "output " << i;
      if (std::find(c.utf8_checked.begin(), c.utf8_checked.end(), c.outputs[i]) !=
          c.utf8_checked.end()) {
        utf8_reports.push_back({0, NotUtf8Line(Value(i))});
      }
    }
    for (InfoField field : kInfoFields) {
      if (std::find(c.outputs.begin(), c.outputs.end(), field) == c.outputs.end()) {
        EXPECT_EQ(outputs.info.*field, kUntouched);
      }
    }
    std::vector<Line> level0;
    for (const Line& line : LogRecorder::Lines()) {
      if (line.level == 0) level0.push_back(line);
    }
    EXPECT_EQ(level0, utf8_reports);
    EXPECT_THAT(Calls(), ::testing::ElementsAre(first_call, SecondCall(first_call, 2)));
  }

  typename Traits::Adapter adapter_;
};

}  // namespace adapter_test
