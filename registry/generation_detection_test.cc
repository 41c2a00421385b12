/*
 * Checks how a provider library is sorted into one of four generations and how its version text is
 * read, by running the real detection code on fixture libraries. Each case picks a fixture variant
 * for its exports and sets environment variables that script what its information export answers.
 * The helpers then open the library, clear the log, capture standard output and run the query, so
 * the tests can compare the result with the exact log lines. The log and the captured output are
 * process-wide, so each helper call must finish its capture before the next one starts.
 */
#include "registry/generation_detection.h"

#include <gtest/gtest.h>
#include <oes/oes_common.h>

#include <optional>
#include <string>
#include <vector>

#include "adapters/crf_oes_plugin.h"
#include "library/sign_library.h"
#include "tests/fixture_library.h"
#include "tests/log_recorder.h"
#include "tests/scoped_environment.h"

namespace {

using Line = LogRecorder::Line;

std::string FixturePath(const std::string& variant) {
  return FixtureLibraryPath("classified_providers", "classified_" + variant);
}

// The information export is called twice: the first call yields the lengths to allocate, the
// second fills the buffers. Log lines are compared whole and in order, so an extra warning makes a
// case fail.
const std::vector<Line> kFullQuery = {
    {2, "OES_GetProviderInfo first begin"},
    {2, "OES_GetProviderInfo first end"},
    {2, "OES_GetProviderInfo second begin"},
    {2, "OES_GetProviderInfo second end"},
};
// The first call's end is logged even when that call fails; what shows the failure is that no
// second call follows.
const std::vector<Line> kFailedQuery = {
    {2, "OES_GetProviderInfo first begin"},
    {2, "OES_GetProviderInfo first end"},
};
const std::vector<Line> kNoQuery = {};

// How the fixture's information export answers (tests/fixtures/classified_providers).
struct InfoScript {
  // The field order matters: the cases fill this struct by position, so {"3.0", "0", "1"} means
  // version "3.0", first result "0" and version length "1". Inserting or swapping fields would
  // silently change what those cases script.
  std::optional<std::string> version = std::nullopt;
  std::optional<std::string> first_result = std::nullopt;
  std::optional<std::string> version_length = std::nullopt;
  std::optional<std::string> first_length = std::nullopt;
};

// Holds the script in the environment for as long as the object lives. Declare it before the
// library, as the helpers do, so that it is destroyed after the library and the answers stay in
// place for the whole query.
class ScriptedInfo {
 public:
  explicit ScriptedInfo(const InfoScript& script)
      : version_("CLASSIFIED_VERSION", script.version),
        first_result_("CLASSIFIED_FIRST_RESULT", script.first_result),
        version_length_("CLASSIFIED_VERSION_LENGTH", script.version_length),
        first_length_("CLASSIFIED_FIRST_LENGTH", script.first_length) {}

 private:
  ScopedEnvironment version_;
  ScopedEnvironment first_result_;
  ScopedEnvironment version_length_;
  ScopedEnvironment first_length_;
};

struct Detected {
  OesGeneration generation;
  std::vector<Line> log;
  std::string printed;
};

Detected Detect(const std::string& variant, const InfoScript& script) {
  ScriptedInfo scripted(script);
  SignLibrary library(FixturePath(variant), "libclassified_" + variant + ".so");
  // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros return without a value and so
  // work only in functions returning void.
  EXPECT_TRUE(library.Open()) << library.LastError();
  // Cleared after opening, so the recorded lines are those of the detection alone.
  LogRecorder::Clear();
  testing::internal::CaptureStdout();
  const OesGeneration generation = DetectGeneration(library, &LogRecorder::Callback);
  // Members of a braced list are evaluated left to right, and the detection has already run, so
  // the log and the output are complete here. Reading the captured output also ends the capture.
  return {generation, LogRecorder::Lines(), testing::internal::GetCapturedStdout()};
}

// Several rows pair a version text with exports that point the other way, to show which rule wins.
// For example, "get_seal" with version "3" and first result "-7" expects OESV2: had the text been
// read, "3" would have given OESV3.
TEST(DetectGenerationTest, TheFirstFittingRowDecides) {
  const struct Case {
    const char* variant;
    InfoScript script;
    OesGeneration expected;
    // A reference, so it must bind to one of the namespace-scope lists above; a temporary list
    // written in a row would be easy to get wrong.
    const std::vector<Line>& query;
  } cases[] = {
      // The marks come before any version text, and OESV4 before OESGJB.
      {"v4_and_gjb", {"2"}, OesGeneration::kOESV4, kNoQuery},
      {"gjb", {"2"}, OesGeneration::kOESGJB, kNoQuery},
      // Five of the six marks are not OESGJB.
      {"gjb_five", {"2.0"}, OesGeneration::kOESV2, kFullQuery},
      {"gjb_five", {"3"}, OesGeneration::kOESV3, kFullQuery},
      // A listed version text decides before "OES_GetSeal" is looked at.
      {"gjb_five_get_seal", {"3"}, OesGeneration::kOESV3, kFullQuery},
      {"plain", {"2"}, OesGeneration::kOESV2, kFullQuery},
      {"plain", {"v2"}, OesGeneration::kOESV2, kFullQuery},
      {"plain", {"V2"}, OesGeneration::kOESV2, kFullQuery},
      {"plain", {"2.0"}, OesGeneration::kOESV2, kFullQuery},
      {"get_seal", {"3.0"}, OesGeneration::kOESV3, kFullQuery},
      {"get_seal", {"v3"}, OesGeneration::kOESV3, kFullQuery},
      {"get_seal", {"V3"}, OesGeneration::kOESV3, kFullQuery},
      // Any other text: "OES_GetSeal" decides. Texts are compared whole.
      {"get_seal", {"V2.0"}, OesGeneration::kOESV2, kFullQuery},
      {"plain", {"V2.0"}, OesGeneration::kOESV3, kFullQuery},
      {"get_seal", {"3 "}, OesGeneration::kOESV2, kFullQuery},
      {"plain", {" 2"}, OesGeneration::kOESV3, kFullQuery},
      {"get_seal", {"v2.0"}, OesGeneration::kOESV2, kFullQuery},
      {"plain", {""}, OesGeneration::kOESV3, kFullQuery},
      // A failing first call leaves the version text empty.
      {"plain", {"2", "1"}, OesGeneration::kOESV3, kFailedQuery},
      {"get_seal", {"3", "-7"}, OesGeneration::kOESV2, kFailedQuery},
      // No information export: no query, empty version text.
      {"no_info", {"2"}, OesGeneration::kOESV3, kNoQuery},
      {"no_info_get_seal", {"3"}, OesGeneration::kOESV2, kNoQuery},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.variant) + " version \"" + test.script.version.value_or("") +
                 "\"");
    const Detected detected = Detect(test.variant, test.script);
    EXPECT_EQ(TraitsOf(detected.generation).name, TraitsOf(test.expected).name);
    EXPECT_EQ(detected.log, test.query);
    // Of the query's log lines, only "first end" is also printed, and it is printed for a failed
    // first call too. The exact match also shows that detection itself does not print the "The
    // OESPlugin is" message.
    EXPECT_EQ(detected.printed, test.query.empty() ? "" : "OES_GetProviderInfo first end\n");
  }
}

// The messages are compared to the character, including the space before the colon that only OESV3
// has. OESV4 alone uses an information export of its own, and only OESV2 and OESV3 have their
// message printed.
TEST(GenerationTraitsTest, MessagesWhereTheyGoInformationExportsAndAdapters) {
  const struct {
    OesGeneration generation;
    const char* name;
    const char* message;
    bool printed;
    const char* information_export;
    int32_t adapter_version;  // the generation code of the adapter it makes
  } cases[] = {
      {OesGeneration::kOESV4, "OESV4", "The OESPlugin is OESV4: ", false, "OESV4_GetProviderInfo",
       oes_version::kV4},
      {OesGeneration::kOESGJB, "OESGJB", "The OESPlugin is OESGJB: ", false, "OES_GetProviderInfo",
       oes_version::kGJB},
      {OesGeneration::kOESV2, "OESV2", "The OESPlugin is OESV2: ", true, "OES_GetProviderInfo",
       oes_version::kV2},
      {OesGeneration::kOESV3, "OESV3", "The OESPlugin is OESV3 : ", true, "OES_GetProviderInfo",
       oes_version::kAPI},
  };
  for (const auto& test : cases) {
    const GenerationTraits& traits = TraitsOf(test.generation);
    EXPECT_STREQ(traits.name, test.name);
    EXPECT_STREQ(traits.message, test.message);
    EXPECT_EQ(traits.message_printed, test.printed) << test.name;
    EXPECT_STREQ(traits.information_export, test.information_export);
    EXPECT_EQ(traits.create_adapter()->OESVersion(), test.adapter_version) << test.name;
  }
}

// Returns the text and leaves the log in place, so a check of the recorded lines refers to the
// latest call of this helper.
std::string VersionText(const std::string& variant, const InfoScript& script) {
  ScriptedInfo scripted(script);
  SignLibrary library(FixturePath(variant), "libclassified_" + variant + ".so");
  EXPECT_TRUE(library.Open()) << library.LastError();
  LogRecorder::Clear();
  testing::internal::CaptureStdout();
  std::string text = ReadProviderVersionText(library, &LogRecorder::Callback);
  // The output is dropped, but the call is needed: GoogleTest allows one standard output capture
  // at a time, and the next case starts another.
  testing::internal::GetCapturedStdout();
  return text;
}

// The provider's reported length decides how much of the buffer is the text,
// but never more than the buffer: length + 1 bytes of the first call.
TEST(ReadProviderVersionTextTest, TakesTheReportedLengthClampedToTheBuffer) {
  EXPECT_EQ(VersionText("plain", {"3.0"}), "3.0");
  EXPECT_EQ(LogRecorder::Lines(), kFullQuery);

  // The reported length 1 cuts "3.0" down to "3". It lies within the buffer, so no warning is
  // logged.
  EXPECT_EQ(VersionText("plain", {"3.0", "0", "1"}), "3");
  EXPECT_EQ(LogRecorder::Lines(), kFullQuery);

  // The spare zero byte is part of the text then.
  EXPECT_EQ(VersionText("plain", {"2", "0", "100"}), std::string("2\0", 2));
  // "2" has length 1, so the buffer holds 1 + 1 = 2 bytes. A reported 100 is clamped to 2, and the
  // warning comes after both calls.
  std::vector<Line> clamped = kFullQuery;
  clamped.push_back({1, "provider reported the length 100 for a buffer of 2 bytes; clamped"});
  EXPECT_EQ(LogRecorder::Lines(), clamped);

  // A negative length is clamped to 0, which gives an empty text with the same kind of warning.
  EXPECT_EQ(VersionText("plain", {"2", "0", "-3"}), "");
  clamped.back() = {1, "provider reported the length -3 for a buffer of 2 bytes; clamped"};
  EXPECT_EQ(LogRecorder::Lines(), clamped);
}

TEST(ReadProviderVersionTextTest, EmptyWhenMissingOrTheFirstCallFails) {
  EXPECT_EQ(VersionText("no_info", {"2"}), "");
  EXPECT_EQ(LogRecorder::Lines(), kNoQuery);
  EXPECT_EQ(VersionText("plain", {"2", "5"}), "");
  EXPECT_EQ(LogRecorder::Lines(), kFailedQuery);
}

// A length beyond the bound is never allocated: no second call, no text.
TEST(ReadProviderVersionTextTest, EmptyWhenTheFirstCallReportsALengthBeyondTheBound) {
  // The first value is just past the bound of 268435456, the second far past it but still within a
  // 32-bit int.
  for (const int length : {kMaxOutputLength + 1, 2'000'000'000}) {
    SCOPED_TRACE(length);
    EXPECT_EQ(VersionText("plain", {.version = "2", .first_length = std::to_string(length)}), "");
    std::vector<Line> expected = kFailedQuery;
    expected.push_back({0, "OES_GetProviderInfo reported the output length " +
                               std::to_string(length) +
                               ", more than the 268435456 bytes accepted; the call failed"});
    EXPECT_EQ(LogRecorder::Lines(), expected);
  }
  // Up to the bound the query goes on (the fixture then writes its real text).
  EXPECT_EQ(VersionText("plain", {.version = "2", .first_length = "16"}), "2");
  EXPECT_EQ(LogRecorder::Lines(), kFullQuery);
}

// Without a callback the query must still work, and the "first end" line still reaches standard
// output, since printing does not depend on logging.
TEST(ReadProviderVersionTextTest, WorksWithoutALogCallback) {
  ScriptedInfo scripted({"V3"});
  SignLibrary library(FixturePath("plain"), "libclassified_plain.so");
  ASSERT_TRUE(library.Open());
  testing::internal::CaptureStdout();
  EXPECT_EQ(ReadProviderVersionText(library, nullptr), "V3");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "OES_GetProviderInfo first end\n");
}

}  // namespace
