#include "registry/sign_wrapper.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapters/crf_oes_plugin.h"
#include "platform/file_system.h"
#include "tests/fake_plugin.h"
#include "tests/file_access.h"
#include "tests/log_recorder.h"
#include "tests/scoped_environment.h"
#include "tests/scratch_folder.h"
#include "util/file_utils.h"

namespace {

using Line = LogRecorder::Line;

// The executable's folder with slashes only, as the registry keeps it.
std::string ExecutableFolder() { return Slashed(PathFolder(platform::ExecutablePath())); }

class SignWrapperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The recorder is shared by all tests of the process; lines left by an earlier one would break
    // the comparisons of whole logs.
    LogRecorder::Clear();
    registry_.SetLogCallback(&LogRecorder::Callback);
    // The folder scan has tests of its own (plugin_discovery_test.cc); here
    // only paths added by AddPluginPath are known.
    registry_.SetScanEnabled(false);
  }

  // Enters a fake provider whose library path is `path`, with slashes as the
  // registry gives it to its adapters; it stays owned by the registry, the
  // returned pointer is borrowed.
  FakePlugin* Enter(const std::string& name, const std::string& path = "") {
    auto adapter = std::make_unique<FakePlugin>(name);
    adapter->SetOESPath(Slashed(path));
    adapter->journal = &journal_;
    FakePlugin* borrowed = adapter.get();
    EXPECT_TRUE(registry_.EnterPlugin(std::move(adapter)));
    return borrowed;
  }

  // Creates the file `name` in the test's scratch folder; returns its path in
  // the system's spelling (the registry lists it with slashes).
  std::string File(const std::string& name) const {
    const std::string path = scratch_.path() + platform::kPathSeparator + name;
    std::ofstream(path) << "library";
    return path;
  }

  // AddPluginPath's answer: "" when the path was accepted, else the refusal.
  std::string Add(const std::string& path) {
    std::string refusal;
    const bool accepted = registry_.AddPluginPath(path, &refusal);
    EXPECT_EQ(accepted, refusal.empty()) << path;
    // A refusal that gives no reason still yields a text, so it cannot be mistaken for "", the
    // sign of acceptance.
    return accepted ? "" : refusal.empty() ? "refused without a reason" : refusal;
  }

  // Declared first and therefore destroyed last, after the registry that knows paths inside it.
  ScratchFolder scratch_;
  std::vector<std::string> journal_;  // outlives the registry and its adapters
  SignWrapper registry_;
};

TEST(SignWrapperConstructionTest, WorkPathIsTheExecutablesFolderAndIsPrinted) {
  testing::internal::CaptureStdout();
  SignWrapper registry;
  const std::string printed = testing::internal::GetCapturedStdout();

  EXPECT_EQ(registry.WorkPath(), ExecutableFolder());
  EXPECT_EQ(printed, "WorkPath: " + ExecutableFolder() + "\n");
}

// Two look-ups of one name leave two different lines: the second finds the adapter already current
// and says so.
TEST_F(SignWrapperTest, FindPluginReturnsTheNamedAdapterAndRemembersIt) {
  FakePlugin* demo = Enter("Demo");

  EXPECT_EQ(registry_.FindPlugin("Demo"), demo);
  EXPECT_EQ(registry_.FindPlugin("Demo"), demo);

  EXPECT_EQ(LogRecorder::Lines(),
            (std::vector<Line>{{2, "OESPlugin: Demo"}, {2, "current OESPlugin is Demo"}}));
}

TEST_F(SignWrapperTest, UnknownNamesGetTheDefaultAdapterSilently) {
  Enter("Demo");
  // Near misses of "Demo" in letter case, a trailing space and an empty name. The log is cleared
  // for each, so a failure is pinned to the name in its message.
  for (const std::string name : {"demo", "DEMO", "", "Demo ", "Other"}) {
    LogRecorder::Clear();
    CRF_OESPlugin* adapter = registry_.FindPlugin(name);
    ASSERT_NE(adapter, nullptr) << name;
    EXPECT_EQ(adapter->OESName(), "Default") << name;
    EXPECT_EQ(adapter->OESVersion(), 0) << name;
    EXPECT_TRUE(LogRecorder::Lines().empty()) << name;
  }
  // One "Default" entry, created once.
  EXPECT_EQ(registry_.RefreshPlugins(), (std::vector<std::string>{"Default", "Demo"}));
}

// The look-up creates the adapter on demand and logs nothing itself; the one line comes from
// HasFunc, which shows that the new adapter received the registry's callback.
TEST_F(SignWrapperTest, TheDefaultAdapterLogsThroughTheRegistry) {
  CRF_OESPlugin* adapter = registry_.FindPlugin("nobody");
  EXPECT_FALSE(adapter->HasFunc("OES_Sign"));
  EXPECT_EQ(LogRecorder::Lines(), (std::vector<Line>{{0, "m_hPlugin is NULL"}}));
}

// Both counts are 0, so no loading lines stand between them and the list. The size is 1 because
// the refresh creates "Default" itself.
TEST_F(SignWrapperTest, RefreshOnAnEmptySystemListsOnlyDefault) {
  EXPECT_EQ(registry_.RefreshPlugins(), (std::vector<std::string>{"Default"}));
  EXPECT_EQ(LogRecorder::Lines(), (std::vector<Line>{
                                      {2, std::string("Signwrapper Builde ") + __DATE__},
                                      {1, "Disnable Scan OES Path"},
                                      {2, "InitOESPath(0) SaveOESPath(0)"},
                                      {2, "OESPlugin List Size(1) ["},
                                      {2, "\t Default"},
                                      {2, "]"},
                                  }));
}

// Capitals sort before small letters: 'A' is 0x41, 'D' 0x44, 'Z' 0x5A, 'a' 0x61 and 'b' 0x62. The
// names are entered in another order, so the result cannot come from the order of entry.
TEST_F(SignWrapperTest, RefreshListsNamesInByteOrder) {
  for (const char* name : {"b", "Zeta", "alpha", "Alpha"}) Enter(name);
  EXPECT_EQ(registry_.RefreshPlugins(),
            (std::vector<std::string>{"Alpha", "Default", "Zeta", "alpha", "b"}));
}

TEST_F(SignWrapperTest, ScanningOffIsReportedAndAddedPathsStillCount) {
  ASSERT_EQ(Add(File("libone.so")), "");
  EXPECT_EQ(registry_.InitOESPath(), 1);
  EXPECT_EQ(LogRecorder::Lines(), (std::vector<Line>{{1, "Disnable Scan OES Path"}}));

  // Scanning on, with no plugin folder holding anything: the added path stays.
  ScopedEnvironment v2_home("OESV2_HOME", std::nullopt);
  ScopedEnvironment oes_home("OES_HOME", std::nullopt);
  registry_.SetScanEnabled(true);
  LogRecorder::Clear();
  // The scan also announces its folders on standard output; the capture keeps them out of the
  // test's own output and is thrown away.
  testing::internal::CaptureStdout();
  EXPECT_EQ(registry_.InitOESPath(), 1);
  testing::internal::GetCapturedStdout();
  // Just the first line is compared, since later ones contain the work path, which depends on
  // where the test program lies.
  EXPECT_EQ(LogRecorder::Lines().front(), (Line{2, "Scan OES Path"}));
}

TEST_F(SignWrapperTest, AddPluginPathListsEachTrustedFileOnce) {
  const std::string a = File("a.so");
  const std::string b = File("b.so");
  EXPECT_EQ(Add(a), "");
  EXPECT_EQ(Add(b), "");
  EXPECT_EQ(Add(a), "");
  // Other spellings of a listed file name the same file.
  EXPECT_EQ(Add(scratch_.path() + "//./a.so"), "");
#ifndef _WIN32
  // Windows lets only privileged accounts make links.
  std::remove((scratch_.path() + "/link.so").c_str());
  ASSERT_EQ(symlink(a.c_str(), (scratch_.path() + "/link.so").c_str()), 0);
  EXPECT_EQ(Add(scratch_.path() + "/link.so"), "");
#endif

  EXPECT_EQ(registry_.LibraryPaths(), (std::vector<std::string>{Slashed(a), Slashed(b)}));
  EXPECT_TRUE(LogRecorder::Lines().empty());
}

TEST_F(SignWrapperTest, AddPluginPathRefusesWhatCannotBeTrusted) {
  const std::string open_file = File("open.so");
  const std::string writable = LetOthersWrite(open_file);
  ASSERT_NE(writable, "");
#ifdef _WIN32
  // A name that long is not found there.
  const std::string longest_examined = "no such file";
#else
  const std::string longest_examined = "the path cannot be resolved: File name too long";
#endif
  const std::string longest = "/" + std::string(SignWrapper::kMaxPluginPathBytes - 1, 'x');
  const struct {
    std::string path;
    std::string refusal;
  } cases[] = {
      {scratch_.path() + "/missing.so", "no such file"},
      {"", "no such file"},
      {scratch_.path(), "not a regular file"},
      {open_file, writable},
      // At the limit the path is examined; beyond it, not even that.
      {longest, longest_examined},
      {longest + "x", "the path is longer than 4096 bytes"},
      {std::string(16 << 20, '/'), "the path is longer than 4096 bytes"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Add(c.path), c.refusal) << c.path.substr(0, 100);
  }
  EXPECT_TRUE(registry_.LibraryPaths().empty());
  // Refusals ask for no loading pass.
  registry_.RefreshPlugins();
  EXPECT_EQ(LogRecorder::Lines()[2], (Line{2, "InitOESPath(0) SaveOESPath(0)"}));
}

TEST_F(SignWrapperTest, AddPluginPathCanBeTurnedOff) {
  const std::string path = File("a.so");
  registry_.SetAddPluginPathEnabled(false);
  EXPECT_EQ(Add(path), "StartOESPlugin is turned off in TvRUVUrazar.conf");
  EXPECT_TRUE(registry_.LibraryPaths().empty());

  registry_.SetAddPluginPathEnabled(true);
  EXPECT_EQ(Add(path), "");
  EXPECT_EQ(registry_.LibraryPaths(), std::vector<std::string>{Slashed(path)});
}

// The loading part of a refresh: only the lines between the path counts and
// the list.
std::vector<std::string> LoadingPassLines() {
  // The end is tested before a line is taken and the start after it, so neither border line is
  // included. rfind(text, 0) == 0 means "starts with". The loop stops at the first list, so
  // callers clear the recorder before the refresh they ask about; otherwise they get an older
  // pass.
  std::vector<std::string> texts;
  bool inside = false;
  for (const Line& line : LogRecorder::Lines()) {
    if (line.text.rfind("OESPlugin List Size", 0) == 0) break;
    if (inside) texts.push_back(line.text);
    if (line.text.rfind("InitOESPath(", 0) == 0) inside = true;
  }
  return texts;
}

TEST_F(SignWrapperTest, ALoadingPassRunsOnlyWhenThePathCountGrows) {
  const std::string loaded = File("loaded.so");
  const std::string missing = File("missing.so");
  Enter("Loaded", loaded);
  ASSERT_EQ(Add(loaded), "");
  ASSERT_EQ(Add(missing), "");
  std::remove(missing.c_str());  // gone again before the pass

  LogRecorder::Clear();
  registry_.RefreshPlugins();
  EXPECT_EQ(LogRecorder::Lines()[2], (Line{2, "InitOESPath(2) SaveOESPath(0)"}));
  EXPECT_EQ(LoadingPassLines(), (std::vector<std::string>{
                                    "The OES(" + Slashed(loaded) + ") IsLoad Ignore",
                                    "AddOESPluginPtr Form " + Slashed(missing),
                                    "NotFind Library: " + Slashed(missing),
                                }));

  // Nothing new: the counts are equal and nothing is tried.
  LogRecorder::Clear();
  registry_.RefreshPlugins();
  EXPECT_EQ(LogRecorder::Lines()[2], (Line{2, "InitOESPath(2) SaveOESPath(2)"}));
  EXPECT_TRUE(LoadingPassLines().empty());
}

TEST_F(SignWrapperTest, AnUnloadedProviderIsRetriedOnlyAfterAPathIsAdded) {
  const std::string gone = File("gone.so");
  const std::string added = File("new.so");
  Enter("Gone", gone);
  ASSERT_EQ(Add(gone), "");
  registry_.RefreshPlugins();
  ASSERT_TRUE(registry_.UnLoadOESPlugin("Gone"));

  LogRecorder::Clear();
  EXPECT_EQ(registry_.RefreshPlugins(), (std::vector<std::string>{"Default"}));
  EXPECT_TRUE(LoadingPassLines().empty());

  // A new path, or one listed already, asks for one more pass; only one.
  for (const std::string& path : {added, gone}) {
    SCOPED_TRACE(path);
    ASSERT_EQ(Add(path), "");
    // Both files go, so the pass reports each path it tries the same way.
    std::remove(gone.c_str());
    std::remove(added.c_str());
    LogRecorder::Clear();
    registry_.RefreshPlugins();
    EXPECT_EQ(LogRecorder::Lines()[2], (Line{2, "InitOESPath(2) SaveOESPath(" +
                                                    std::string(path == added ? "1" : "2") + ")"}));
    EXPECT_EQ(LoadingPassLines(), (std::vector<std::string>{
                                      "AddOESPluginPtr Form " + Slashed(gone),
                                      "NotFind Library: " + Slashed(gone),
                                      "AddOESPluginPtr Form " + Slashed(added),
                                      "NotFind Library: " + Slashed(added),
                                  }));
    LogRecorder::Clear();
    registry_.RefreshPlugins();
    EXPECT_TRUE(LoadingPassLines().empty());
    File("gone.so");
    File("new.so");
  }
}

TEST_F(SignWrapperTest, AddOESPluginPtrReportsAMissingFile) {
  EXPECT_FALSE(registry_.AddOESPluginPtr("/no/such/lib.so"));
  EXPECT_EQ(LogRecorder::Lines(), (std::vector<Line>{{2, "AddOESPluginPtr Form /no/such/lib.so"},
                                                     {0, "NotFind Library: /no/such/lib.so"}}));
}

TEST_F(SignWrapperTest, UnLoadOESPluginDestroysTheAdapterAndForgetsIt) {
  Enter("Demo");
  registry_.FindPlugin("Demo");
  LogRecorder::Clear();

  EXPECT_TRUE(registry_.UnLoadOESPlugin("Demo"));
  // This is the line of a successful unload, at level 2; the call has just returned true.
  EXPECT_EQ(LogRecorder::Lines(), (std::vector<Line>{{2, "UnLoadOESPlugin Error: Demo"}}));
  // Destroyed without an Unload call: its destructor frees the library.
  EXPECT_EQ(journal_, (std::vector<std::string>{"destroyed Demo"}));

  // No longer current: the next look-up finds the default, without "current".
  LogRecorder::Clear();
  EXPECT_EQ(registry_.FindPlugin("Demo")->OESName(), "Default");
  EXPECT_TRUE(LogRecorder::Lines().empty());
}

TEST_F(SignWrapperTest, UnLoadOESPluginOfAnUnknownNameIsFalseAndSilent) {
  Enter("Demo");
  EXPECT_FALSE(registry_.UnLoadOESPlugin("demo"));
  EXPECT_FALSE(registry_.UnLoadOESPlugin(""));
  EXPECT_TRUE(LogRecorder::Lines().empty());
  EXPECT_TRUE(journal_.empty());
}

TEST_F(SignWrapperTest, TheDefaultAdapterCanBeUnloadedAndComesBack) {
  // The adapter must exist before it can be unloaded, and this look-up creates it. The pointer is
  // not kept, as the unload destroys what it points to.
  registry_.FindPlugin("x");
  EXPECT_TRUE(registry_.UnLoadOESPlugin("Default"));
  EXPECT_EQ(registry_.FindPlugin("x")->OESName(), "Default");
  EXPECT_EQ(registry_.RefreshPlugins(), (std::vector<std::string>{"Default"}));
}

TEST_F(SignWrapperTest, EnterPluginRefusesATakenName) {
  FakePlugin* first = Enter("Demo");
  auto duplicate = std::make_unique<FakePlugin>("Demo");
  duplicate->journal = &journal_;

  EXPECT_FALSE(registry_.EnterPlugin(std::move(duplicate)));

  EXPECT_EQ(journal_, (std::vector<std::string>{"destroyed Demo"}));
  // Both fakes write the same journal text, so the single entry cannot tell which one was
  // destroyed; comparing the pointer shows that the first stayed.
  EXPECT_EQ(registry_.FindPlugin("Demo"), first);
}

TEST_F(SignWrapperTest, EnteredAdaptersLogThroughTheRegistry) {
  FakePlugin* demo = Enter("Demo");
  EXPECT_EQ(demo->GetLogCallback(), &LogRecorder::Callback);
}

TEST(SignWrapperDestructionTest, UnloadsAndDestroysEveryAdapterInKeyOrder) {
  // Declared outside the block because the adapters write to it while the registry is being
  // destroyed.
  std::vector<std::string> journal;
  LogRecorder::Clear();
  {
    SignWrapper registry;
    registry.SetLogCallback(&LogRecorder::Callback);
    for (const char* name : {"b", "a"}) {
      auto adapter = std::make_unique<FakePlugin>(name);
      adapter->journal = &journal;
      registry.EnterPlugin(std::move(adapter));
    }
    // Makes "a" the current adapter, so destruction is also tested with one set; the clear after
    // it drops the look-up's line and leaves those of the destructor.
    registry.FindPlugin("a");
    LogRecorder::Clear();
  }
  EXPECT_EQ(journal,
            (std::vector<std::string>{"Unload a", "destroyed a", "Unload b", "destroyed b"}));
  EXPECT_EQ(LogRecorder::Lines(),
            (std::vector<Line>{{2, "Signwrapper Unload All Lib"}, {2, "Signwrapper Destroy End"}}));
}

TEST(MapToJsonTextTest, WritesAnObjectOfTextsInKeyOrder) {
  EXPECT_EQ(SignWrapper::MapToJsonText({}), "null");
  // The value is the three characters x"y, whose quote JSON escapes with a backslash.
  EXPECT_EQ(SignWrapper::MapToJsonText({{"b", "2"}, {"a", "x\"y"}}),
            "{\n\t\"a\" : \"x\\\"y\",\n\t\"b\" : \"2\"\n}");
}

}  // namespace
