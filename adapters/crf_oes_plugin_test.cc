#include "adapters/crf_oes_plugin.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "library/sign_library.h"
#include "tests/fake_plugin.h"
#include "tests/fixture_library.h"
#include "tests/log_recorder.h"

namespace {

using Line = LogRecorder::Line;

// Exports "OESV4_GetSealImageById", "OESV4_Digest_Init", "OESV4_Digest_Update",
// "OESV4_GetSealList", "OES_GetSealInfo" and the three "OES_Digest_" exports;
// lacks "OESV4_GetSealImage", "OESV4_Digest_Final" and "OES_GetSealInfoEx".
const char kFixtureFile[] = "libadapter_exports.so";
const std::string kFixturePath = FixtureLibraryPath("adapter_exports", "adapter_exports");

// The fake with the export checks every adapter shares, instead of its own
// configured answers.
class ExportCheckingPlugin : public FakePlugin {
 public:
  using FakePlugin::FakePlugin;
  // The qualified name skips virtual dispatch and with it FakePlugin's own override; a plain
  // HasFunc(name) here would call itself without end.
  bool HasFunc(const std::string& name) override { return CRF_OESPlugin::HasFunc(name); }
  bool CheckFunctions(int index) override { return CRF_OESPlugin::CheckFunctions(index); }
};

// The log lines, with the system's part of a resolve failure left out: only
// the library's own start of that text is ours to check.
std::vector<Line> LoggedLines() {
  static const std::regex resolve_failure("^(\\S+) Resolve Fail: .*$");
  std::vector<Line> lines = LogRecorder::Lines();
  // A line that does not match stays as it is, and the level is left alone, so both are still
  // compared. A failed lookup of OESV4_Digest_Final, for instance, ends as "OESV4_Digest_Final
  // Resolve Fail", whatever reason the system gave.
  for (Line& line : lines)
    line.text = std::regex_replace(line.text, resolve_failure, "$1 Resolve Fail");
  return lines;
}

class AdapterExportsTest : public ::testing::Test {
 protected:
  void SetUp() override { LogRecorder::Clear(); }

  // An adapter of generation `oes_version` that holds the fixture library.
  static std::unique_ptr<ExportCheckingPlugin> WithLibrary(int32_t oes_version) {
    // EXPECT_ and not ASSERT_ in this helper, because gtest's fatal checks return without a value
    // and compile only in void functions.
    auto library = std::make_unique<SignLibrary>(kFixturePath, kFixtureFile);
    EXPECT_TRUE(library->Open()) << library->LastError();
    auto adapter = std::make_unique<ExportCheckingPlugin>("Demo", oes_version);
    EXPECT_TRUE(adapter->Load(std::move(library)));
    adapter->SetLogCallback(&LogRecorder::Callback);
    return adapter;
  }
};

TEST_F(AdapterExportsTest, HasFuncAnswersFromTheLibrary) {
  auto adapter = WithLibrary(oes_version::kV4);
  EXPECT_TRUE(adapter->HasFunc("OESV4_Digest_Init"));
  EXPECT_TRUE(LogRecorder::Lines().empty());

  EXPECT_FALSE(adapter->HasFunc("OESV4_Digest_Final"));
  EXPECT_EQ(LoggedLines(), (std::vector<Line>{{1, "OESV4_Digest_Final Resolve Fail"}}));
}

TEST_F(AdapterExportsTest, HasFuncWithAnEmptyNameIsFalseAndSilent) {
  auto with_library = WithLibrary(oes_version::kV4);
  ExportCheckingPlugin without_library("Demo");
  without_library.SetLogCallback(&LogRecorder::Callback);

  EXPECT_FALSE(with_library->HasFunc(""));
  // The empty name is turned away before the library is looked for; otherwise this call would log
  // "m_hPlugin is NULL" as in the next test.
  EXPECT_FALSE(without_library.HasFunc(""));
  EXPECT_TRUE(LogRecorder::Lines().empty());
}

TEST_F(AdapterExportsTest, HasFuncWithoutALibraryReportsIt) {
  auto adapter = WithLibrary(oes_version::kV4);
  adapter->Unload();
  LogRecorder::Clear();

  EXPECT_FALSE(adapter->HasFunc("OESV4_Digest_Init"));
  EXPECT_EQ(LogRecorder::Lines(), (std::vector<Line>{{0, "m_hPlugin is NULL"}}));
}

TEST_F(AdapterExportsTest, CheckFunctionsPicksTheGenerationsExports) {
  struct Case {
    int32_t oes_version;
    int index;
    bool expected;
    std::vector<Line> lines;
  };
  // The lines stand in the order they are written, which shows how a name is chosen. Generation V4
  // at index 3 tries OESV4_GetSealImage, fails, and then finds OESV4_GetSealImageById, so the
  // result is true after three lines. At index 4 the library's OES_GetSealInfo does not help V4,
  // for which only the OESV4_ name is tried. Index 33 has no resolve line, because HasFunc is
  // silent on the empty name.
  const Case cases[] = {
      {oes_version::kV4, 0, true, {{1, "Check Function[OESV4_GetSealList]"}}},
      {oes_version::kV2,
       0,
       false,
       {{1, "Check Function[OES_GetSealList]"}, {1, "OES_GetSealList Resolve Fail"}}},
      // A newer export that is missing is reported, then the table's name decides.
      {oes_version::kV4,
       3,
       true,
       {{1, "OESV4_GetSealImage Resolve Fail"},
        {1, "Check Function[OESV4_GetSealImage] Is NULL"},
        {1, "Check Function[OESV4_GetSealImageById]"}}},
      {oes_version::kV2,
       3,
       false,
       {{1, "Check Function[OES_GetSealImage]"}, {1, "OES_GetSealImage Resolve Fail"}}},
      {oes_version::kGJB,
       4,
       true,
       {{1, "OES_GetSealInfoEx Resolve Fail"},
        {1, "Check Function[OES_GetSealInfoEx] Is NULL"},
        {1, "Check Function[OES_GetSealInfo]"}}},
      {oes_version::kV2, 4, true, {{1, "Check Function[OES_GetSealInfo]"}}},
      {oes_version::kAPI, 4, true, {{1, "Check Function[OES_GetSealInfo]"}}},
      {oes_version::kV4,
       4,
       false,
       {{1, "Check Function[OESV4_GetSealInfoById]"}, {1, "OESV4_GetSealInfoById Resolve Fail"}}},
      // The digest family needs all three exports and writes no check line.
      {oes_version::kV4, 17, false, {{1, "OESV4_Digest_Final Resolve Fail"}}},
      {oes_version::kV2, 17, true, {}},
      {oes_version::kGJB, 17, true, {}},
      {oes_version::kV4,
       24,
       false,
       {{1, "Check Function[OESV4_GetCertById]"}, {1, "OESV4_GetCertById Resolve Fail"}}},
      {oes_version::kV2,
       24,
       false,
       {{1, "Check Function[OES_GetSignCert]"}, {1, "OES_GetSignCert Resolve Fail"}}},
      // Outside the table the name is empty.
      {oes_version::kV4, 33, false, {{1, "Check Function[]"}}},
      {oes_version::kV2, -1, false, {{1, "Check Function[]"}}},
  };
  for (const Case& c : cases) {
    auto adapter = WithLibrary(c.oes_version);
    // Drops what the previous case logged. Each case needs an adapter of its own, as the
    // generation is given at construction.
    LogRecorder::Clear();
    EXPECT_EQ(adapter->CheckFunctions(c.index), c.expected)
        << "version " << c.oes_version << " index " << c.index;
    EXPECT_EQ(LoggedLines(), c.lines) << "version " << c.oes_version << " index " << c.index;
  }
}

TEST_F(AdapterExportsTest, CheckFunctionsNeedsAGeneration) {
  // Indexes 17 and 33 take other paths once a generation is set, yet here they give the same
  // single level 0 line: the generation is checked first.
  for (int index : {0, 3, 17, 33}) {
    auto adapter = WithLibrary(oes_version::kNone);
    LogRecorder::Clear();
    EXPECT_FALSE(adapter->CheckFunctions(index));
    EXPECT_EQ(LogRecorder::Lines(), (std::vector<Line>{{0, "OES Version is NULL"}}));
  }
}

TEST_F(AdapterExportsTest, UnloadFreesTheLibraryOnce) {
  auto adapter = WithLibrary(oes_version::kV4);

  adapter->Unload();
  EXPECT_EQ(LogRecorder::Lines(), (std::vector<Line>{{2, "UnLoad oes success: Demo"}}));

  LogRecorder::Clear();
  adapter->Unload();
  EXPECT_TRUE(LogRecorder::Lines().empty()) << "the second Unload finds no library";
}

TEST_F(AdapterExportsTest, NothingIsLoggedWithoutACallback) {
  auto adapter = WithLibrary(oes_version::kV4);
  adapter->SetLogCallback(nullptr);
  // Without a callback the fallback to OESV4_GetSealImageById still gives true, so the answers do
  // not depend on logging.
  EXPECT_TRUE(adapter->CheckFunctions(3));
  EXPECT_FALSE(adapter->HasFunc("OESV4_Digest_Final"));
  adapter->Unload();
  EXPECT_FALSE(adapter->HasFunc("OESV4_Digest_Init"));
  EXPECT_TRUE(LogRecorder::Lines().empty());
}

}  // namespace
