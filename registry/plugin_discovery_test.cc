// Plugin discovery: the folder scan of InitOESPath and the examination of one
// library by AddOESPluginPtr, on real files in a scratch folder and the
// fixture libraries of tests/fixtures/classified_providers, and the refusal of
// libraries that are not trusted (tests/fixtures/load_trace shows whether a
// library ran).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapters/crf_oes_plugin.h"
#include "platform/dynamic_library.h"
#include "platform/file_system.h"
#include "registry/sign_wrapper.h"
#include "tests/file_access.h"
#include "tests/fixture_library.h"
#include "tests/log_recorder.h"
#include "tests/oesv4_test_provider.h"
#include "tests/scoped_environment.h"
#include "tests/scratch_folder.h"
#include "util/file_utils.h"

namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using Line = LogRecorder::Line;

std::string ClassifiedFixture(const std::string& variant) {
  return FixtureLibraryPath("classified_providers", "classified_" + variant);
}

// The outcome of one scan.
struct Scan {
  int count;
  std::string printed;
  std::vector<Line> log;
};

class DiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With an empty path, Folder("a") would be "/a" and the tests would write to the root of the
    // file system.
    ASSERT_FALSE(scratch_.path().empty());
    testing::internal::CaptureStdout();  // the work path line
    registry_ = std::make_unique<SignWrapper>();
    // Ends the capture and drops the line the constructor prints, so it cannot mix with the output
    // a test compares.
    testing::internal::GetCapturedStdout();
    registry_->SetLogCallback(&LogRecorder::Callback);
    LogRecorder::Clear();
  }

  // Writes `bytes` to `relative` below the scratch folder, creating folders
  // on the way; returns the file's full path, with slashes as the registry
  // lists it.
  std::string Write(const std::string& relative, const std::string& bytes = "") const {
    const fs::path path = fs::path(scratch_.path()) / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return Slashed(path.string());
  }

  // Copies a fixture library to `relative` below the scratch folder, so each
  // test loads a file of its own; returns its path as Write does.
  std::string Install(const std::string& fixture, const std::string& relative) const {
    const fs::path path = fs::path(scratch_.path()) / relative;
    fs::create_directories(path.parent_path());
    fs::copy_file(fixture, path);
    return Slashed(path.string());
  }

  std::string Folder(const std::string& relative) const {
    return Slashed(scratch_.path() + "/" + relative);
  }

  // Lists `path` as StartOESPlugin does; it must be accepted.
  void AddPath(const std::string& path) {
    std::string refusal;
    EXPECT_TRUE(registry_->AddPluginPath(path, &refusal)) << path << ": " << refusal;
  }

  // Clears the log first, so the result covers this scan alone. The count is what InitOESPath
  // returns: the paths the registry knows in all, including those from earlier scans or
  // AddPluginPath, not the number found this time.
  Scan RunScan() {
    LogRecorder::Clear();
    testing::internal::CaptureStdout();
    const int count = registry_->InitOESPath();
    return {count, testing::internal::GetCapturedStdout(), LogRecorder::Lines()};
  }

  // The four folder announcements of a scan, each ending with a line break.
  std::string FolderLines(const std::string& v2_home, const std::string& oes_home) const {
    // WorkPath() ends with a slash, so "plugins/seal" is joined to it directly. The order is that
    // of PluginFolders, where each variable is followed by one program folder.
    return "\tOESV2_HOME: " + v2_home + "\n\tCurPath_Seal: " + registry_->WorkPath() +
           "plugins/seal\n\tOES_HOME: " + oes_home +
           "\n\tCurPath_SealV4: " + registry_->WorkPath() + "plugins/sealV4\n";
  }

  static std::string LibraryLines(const std::vector<std::string>& libraries) {
    std::string lines;
    for (const std::string& library : libraries) lines += "\tLibraryFile: " + library + "\n";
    return lines;
  }

  // Every printed line is also logged at level 2, after "Scan OES Path".
  static std::vector<Line> LoggedScan(const std::string& printed) {
    std::vector<Line> lines = {{2, "Scan OES Path"}};
    size_t start = 0;
    // Each step takes the text up to the next line break and goes on after it, so the logged texts
    // carry no break. Text after the last break would be dropped.
    for (size_t end; (end = printed.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back({2, printed.substr(start, end - start)});
    }
    return lines;
  }

  // Both variables are unset unless a test sets them; the previous values
  // come back at the end.
  ScopedEnvironment v2_home_{"OESV2_HOME", std::nullopt};
  ScopedEnvironment oes_home_{"OES_HOME", std::nullopt};
  ScratchFolder scratch_;
  // Declared last and so destroyed first, while the scratch folder and the variables are still in
  // place.
  std::unique_ptr<SignWrapper> registry_;
};

// ---- InitOESPath ----

TEST_F(DiscoveryTest, ScansTheFoldersOfBothVariablesAroundTheProgramFolders) {
  const std::string v2_home = Folder("a") + ";;" + Folder("b") + ";";
  SetOrRemoveVariable("OESV2_HOME", v2_home);
  SetOrRemoveVariable("OES_HOME", Folder("c"));
  Write("a/plugin.ini", "PluinLib1=liba.so\n");
  const std::string liba = Write("a/liba.so");
  const std::string a_dll = Write("a/oes.dll");
  const std::string deep_dll = Write("b/deep/er/oes.dll");
  Write("c/x/plugin.ini", "PluinLib1=sub/libc.so\n");
  const std::string libc = Write("c/x/sub/libc.so");

  const Scan scan = RunScan();

  // Folder by folder; in each, the libraries of "plugin.ini" files first.
  const std::vector<std::string> expected = {liba, a_dll, deep_dll, libc};
  EXPECT_EQ(scan.count, 4);
  EXPECT_EQ(registry_->LibraryPaths(), expected);
  const std::string printed = FolderLines(v2_home, Folder("c")) + LibraryLines(expected);
  EXPECT_EQ(scan.printed, printed);
  EXPECT_EQ(scan.log, LoggedScan(printed));
}

TEST_F(DiscoveryTest, UnsetOrEmptyVariablesAddNoFolder) {
  Write("plugin.ini", "PluinLib1=lib.so\n");  // in the current folder of nobody
  Write("lib.so");
  for (const std::optional<std::string>& value :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>(";;")}) {
    SCOPED_TRACE(value.value_or("<unset>"));
    // Both guards override the fixture's unset variables for one round and are restored before the
    // next value is tried.
    ScopedEnvironment v2("OESV2_HOME", value);
    ScopedEnvironment oes("OES_HOME", value);
    const Scan scan = RunScan();
    EXPECT_EQ(scan.count, 0);
    // For ";;" the announcement shows the value as it is, though each of its parts is empty and
    // gets skipped.
    EXPECT_EQ(scan.printed, FolderLines(value.value_or(""), value.value_or("")));
  }
}

TEST_F(DiscoveryTest, APluginIniValueLosesItsBlanks) {
  SetOrRemoveVariable("OES_HOME", Folder("p"));
  Write("p/plugin.ini", "PluinLib1 = my lib.so\n");
  Write("p/my lib.so");
  const std::string named = Write("p/mylib.so");

  EXPECT_EQ(RunScan().count, 1);
  EXPECT_EQ(registry_->LibraryPaths(), std::vector<std::string>{named});
}

TEST_F(DiscoveryTest, AnOesDllNamedByItsPluginIniIsListedOnce) {
  SetOrRemoveVariable("OESV2_HOME", Folder("q"));
  Write("q/plugin.ini", "PluinLib1=oes.dll\n");
  const std::string dll = Write("q/oes.dll");

  const Scan scan = RunScan();

  EXPECT_EQ(scan.count, 1);
  EXPECT_EQ(scan.printed, FolderLines(Folder("q"), "") + LibraryLines({dll}));
}

TEST_F(DiscoveryTest, OnlyTheExactFileNamesCount) {
  SetOrRemoveVariable("OESV2_HOME", Folder("r"));
  Write("r/Plugin.INI", "PluinLib1=libr.so\n");
  Write("r/PLUGIN.ini", "PluinLib1=libr.so\n");
  Write("r/plugin.ini.bak", "PluinLib1=libr.so\n");
  Write("r/libr.so");
  Write("r/OES.DLL");
  Write("r/x/oes.dll.so");

  const Scan scan = RunScan();

  EXPECT_EQ(scan.count, 0);
  EXPECT_EQ(scan.printed, FolderLines(Folder("r"), ""));
}

TEST_F(DiscoveryTest, APluginIniWithoutAnExistingLibraryNamesNothing) {
  SetOrRemoveVariable("OESV2_HOME", Folder("e"));
  Write("e/lib.so");
  Write("e/empty/plugin.ini", "PluinLib1=\n");
  Write("e/other_case/plugin.ini", "pluinlib1=../lib.so\n");
  Write("e/comment/plugin.ini", "#PluinLib1=../lib.so\n");
  Write("e/missing/plugin.ini", "PluinLib1=missing.so\n");
  Write("e/no_key/plugin.ini", "Description=lib.so\n");

  EXPECT_EQ(RunScan().count, 0);
  EXPECT_TRUE(registry_->LibraryPaths().empty());
}

// "plugin.ini" libraries are collected without a duplicate test, so a folder
// named twice announces its library twice; the list still holds it once.
TEST_F(DiscoveryTest, AFolderNamedTwiceIsScannedTwiceButKnownOnce) {
  const std::string v2_home = Folder("d") + ";" + Folder("d");
  SetOrRemoveVariable("OESV2_HOME", v2_home);
  SetOrRemoveVariable("OES_HOME", Folder("d"));
  Write("d/plugin.ini", "PluinLib1=libd.so\n");
  const std::string libd = Write("d/libd.so");
  const std::string dll = Write("d/oes.dll");

  const Scan scan = RunScan();

  EXPECT_EQ(scan.count, 2);
  EXPECT_EQ(registry_->LibraryPaths(), (std::vector<std::string>{libd, dll}));
  EXPECT_EQ(scan.printed,
            FolderLines(v2_home, Folder("d")) + LibraryLines({libd, dll, libd, libd}));
}

TEST_F(DiscoveryTest, PathsAreOnlyEverAdded) {
  SetOrRemoveVariable("OESV2_HOME", Folder("f"));
  const std::string first = Write("f/one/oes.dll");
  AddPath(first);  // already known: not added again
  EXPECT_EQ(RunScan().count, 1);

  fs::remove(first);
  const std::string second = Write("f/two/oes.dll");
  const Scan scan = RunScan();

  EXPECT_EQ(scan.count, 2);
  EXPECT_EQ(registry_->LibraryPaths(), (std::vector<std::string>{first, second}));
  EXPECT_EQ(scan.printed, FolderLines(Folder("f"), "") + LibraryLines({second}));
}

TEST_F(DiscoveryTest, WithScanningOffNothingIsScanned) {
  SetOrRemoveVariable("OESV2_HOME", Folder("g"));
  Write("g/oes.dll");
  registry_->SetScanEnabled(false);
  AddPath(Write("elsewhere/lib.so"));

  const Scan scan = RunScan();

  EXPECT_EQ(scan.count, 1);
  EXPECT_EQ(scan.printed, "");
  EXPECT_EQ(scan.log, (std::vector<Line>{{1, "Disnable Scan OES Path"}}));
}

// ---- AddOESPluginPtr ----

// Whether `path` is mapped into this process.
bool IsMapped(const std::string& path) {
#ifdef _WIN32
  const std::string loaded = platform::LoadedModulePath(fs::path(path).filename().string());
  std::error_code error;
  return !loaded.empty() && fs::equivalent(loaded, path, error);
#else
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.size() >= path.size() &&
        line.compare(line.size() - path.size(), path.size(), path) == 0) {
      return true;
    }
  }
  return false;
#endif
}

// Each generation's library is entered with its generation's adapter: the
// classification cases, from the marks and the version text.
TEST_F(DiscoveryTest, EveryGenerationIsEnteredWithItsAdapter) {
  const struct Case {
    const char* label;
    const char* variant;
    const char* version;
    const char* announcement;
    bool printed;
    int32_t oes_version;
  } cases[] = {
      {"V4 mark and all six GJB marks", "v4_and_gjb", "2", "The OESPlugin is OESV4: ", false,
       oes_version::kV4},
      {"all six GJB marks", "gjb", "2", "The OESPlugin is OESGJB: ", false, oes_version::kGJB},
      {"five GJB marks, version 2.0", "gjb_five", "2.0", "The OESPlugin is OESV2: ", true,
       oes_version::kV2},
      {"five GJB marks, version 3", "gjb_five", "3", "The OESPlugin is OESV3 : ", true,
       oes_version::kAPI},
      {"version V2.0 with OES_GetSeal", "get_seal", "V2.0", "The OESPlugin is OESV2: ", true,
       oes_version::kV2},
      {"version V2.0 without OES_GetSeal", "plain", "V2.0", "The OESPlugin is OESV3 : ", true,
       oes_version::kAPI},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    ScopedEnvironment version("CLASSIFIED_VERSION", test.version);
    // The label serves as a folder name, so each case loads a file of its own and IsMapped cannot
    // see a mapping left by another case.
    const std::string path =
        Install(ClassifiedFixture(test.variant), std::string(test.label) + "/libprovider.so");
    LogRecorder::Clear();
    testing::internal::CaptureStdout();

    EXPECT_TRUE(registry_->AddOESPluginPtr(path));

    const std::string printed = testing::internal::GetCapturedStdout();
    const std::vector<Line> lines = LogRecorder::Lines();
    EXPECT_THAT(lines, Contains(Line{2, test.announcement + path}));
    EXPECT_THAT(lines, Contains(Line{2, "This OESPlugin Can Be Loaded: Classified"}));
    // The announcement is logged for each generation but printed for OESV2 and OESV3 only.
    EXPECT_EQ(printed.find(test.announcement + path) != std::string::npos, test.printed);
    EXPECT_TRUE(IsMapped(path));
    // The registry owns the adapter; the pointer must not be used after the unload below.
    CRF_OESPlugin* adapter = registry_->FindPlugin("Classified");
    EXPECT_EQ(adapter->OESVersion(), test.oes_version);
    EXPECT_EQ(adapter->OESPath(), path);
    // The fixtures in this table all call themselves "Classified", so without this unload the next
    // case would be refused as a duplicate name. The unmapped file afterwards shows that the
    // library was closed along with its adapter.
    EXPECT_TRUE(registry_->UnLoadOESPlugin("Classified"));
    EXPECT_FALSE(IsMapped(path));
  }
}

TEST_F(DiscoveryTest, ThePathIsNormalisedBeforeLoading) {
  ScopedEnvironment version("CLASSIFIED_VERSION", "3");
  const std::string path = Install(ClassifiedFixture("plain"), "sub/libplain.so");
  const std::string doubled = scratch_.path() + "//sub//libplain.so";

  testing::internal::CaptureStdout();
  EXPECT_TRUE(registry_->AddOESPluginPtr(doubled));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "OES_GetProviderInfo first end\nThe OESPlugin is OESV3 : " + path + "\n");

  const std::vector<std::string> texts = LogRecorder::Texts();
  ASSERT_GE(texts.size(), 2u);
  // The first line shows the path as it was given, the later ones the normalised path, which is
  // also what the adapter reports.
  EXPECT_EQ(texts.front(), "AddOESPluginPtr Form " + doubled);
  EXPECT_THAT(texts, Contains("The OESPlugin is OESV3 : " + path));
  EXPECT_EQ(registry_->FindPlugin("Classified")->OESPath(), path);
}

// A PE-like file: "MZ", the PE header offset 64 at byte 60, and the major
// linker version at byte 26 of the PE header.
std::string PeBytes(unsigned char linker_version) {
  // Large enough for the highest byte written, 64 + 26 = 90, and zero elsewhere, so byte 60 alone
  // gives the header offset.
  std::string bytes(128, '\0');
  bytes[0] = 'M';
  bytes[1] = 'Z';
  bytes[60] = 64;
  // 4 signature bytes, a 20-byte file header and the 2-byte magic come before the field: 4 + 20 +
  // 2 = 26.
  bytes[64 + 26] = static_cast<char>(linker_version);
  return bytes;
}

TEST_F(DiscoveryTest, OnlyPeFilesGetTheLinkerCheckAndUnloadableFilesStop) {
  const std::string old_pe = Write("old.dll", PeBytes(9));
  const std::string current_pe = Write("current.dll", PeBytes(14));
  const std::string text = Write("text.so", "not a library");
  const struct {
    const std::string& path;
    std::optional<Line> warning;
  } cases[] = {
      {old_pe, Line{1, "signwrapper[14],oes{" + old_pe + "}[9] Need To be Equal"}},
      {current_pe, std::nullopt},
      {text, std::nullopt},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.path);
    LogRecorder::Clear();
    EXPECT_FALSE(registry_->AddOESPluginPtr(test.path));
    const std::vector<Line>& lines = LogRecorder::Lines();
    ASSERT_EQ(lines.size(), test.warning ? 3u : 2u);
    if (test.warning) {
      EXPECT_EQ(lines[1], *test.warning);
    }
    // The loader's own reason follows the fixed text.
    const std::string prefix = "Load failed,Because: ";
    EXPECT_EQ(lines.back().level, 0);
    EXPECT_EQ(lines.back().text.rfind(prefix, 0), 0u) << lines.back().text;
    EXPECT_GT(lines.back().text.size(), prefix.size());
  }
}

#ifndef _WIN32  // Windows loads PE files only: no ELF library to examine
TEST_F(DiscoveryTest, AnElfLibraryLoadsWithoutTheLinkerCheck) {
  ScopedEnvironment version("CLASSIFIED_VERSION", "2");
  const std::string path = Install(ClassifiedFixture("plain"), "libplain.so");
  testing::internal::CaptureStdout();
  EXPECT_TRUE(registry_->AddOESPluginPtr(path));
  testing::internal::GetCapturedStdout();
  const std::vector<std::string> texts = LogRecorder::Texts();
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[1], "OES_GetProviderInfo first begin");
}
#endif

// ---- Providers of a generation with an adapter ----

class V4DiscoveryTest : public DiscoveryTest {
 protected:
  // A copy of the OESV4 test provider at `relative`, named `name` by the
  // script it reads from beside itself ("<library file>.json").
  std::string InstallV4(const std::string& relative, const std::string& name,
                        const char* variant = OESV4TestProvider::kFull) {
    const std::string path = Install(OESV4TestProvider::Path(variant), relative);
    // For "Demo" the outputs are "Demo", "Company Demo", "4.0" and "x"; the first three come back
    // as the provider's name, company and version.
    std::ofstream(path + ".json") << R"({"OESV4_GetProviderInfo": {"outputs": [")" << name
                                  << R"(", "Company )" << name << R"(", "4.0", "x"]}})";
    return path;
  }

  bool Add(const std::string& path) {
    // Clears the log, so after several calls the recorder holds the lines of the last examination
    // only.
    LogRecorder::Clear();
    testing::internal::CaptureStdout();
    const bool added = registry_->AddOESPluginPtr(path);
    testing::internal::GetCapturedStdout();
    return added;
  }

  std::vector<std::string> Refresh() {
    LogRecorder::Clear();
    testing::internal::CaptureStdout();
    std::vector<std::string> names = registry_->RefreshPlugins();
    testing::internal::GetCapturedStdout();
    return names;
  }
};

TEST_F(V4DiscoveryTest, AnOesv4ProviderIsEnteredUnderItsName) {
  const std::string path = InstallV4("v4/libdemo.so", "Demo");

  EXPECT_TRUE(Add(scratch_.path() + "//v4/libdemo.so"));

  const std::vector<Line>& lines = LogRecorder::Lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], (Line{2, "AddOESPluginPtr Form " + scratch_.path() + "//v4/libdemo.so"}));
  size_t next = 1;
#ifdef _WIN32
  // The provider is a PE file, built by another linker than the server's.
  const int linker = ReadLinkerMajorVersion(path.c_str());
  ASSERT_NE(linker, 14);
  EXPECT_EQ(lines[next++], (Line{1, "signwrapper[14],oes{" + path + "}[" + std::to_string(linker) +
                                        "] Need To be Equal"}));
#endif
  EXPECT_EQ(lines[next], (Line{2, "The OESPlugin is OESV4: " + path}));
  EXPECT_EQ(lines.back(), (Line{2, "This OESPlugin Can Be Loaded: Demo"}));
  CRF_OESPlugin* adapter = registry_->FindPlugin("Demo");
  EXPECT_EQ(adapter->OESName(), "Demo");
  EXPECT_EQ(adapter->OESVersion(), 4);
  EXPECT_EQ(adapter->Company(), "Company Demo");
  EXPECT_EQ(adapter->OESPath(), path);  // normalised
  EXPECT_EQ(adapter->GetLogCallback(), &LogRecorder::Callback);
}

// The plugin.ini beside a library gives its ParallelCalls; without one the
// registry's default holds, and a value that is no positive number gives 1,
// with a warning. The gate of an in-process provider has that much room.
TEST_F(V4DiscoveryTest, TheProvidersPluginIniGivesItsParallelCalls) {
  registry_->SetDefaultParallelCalls(2);
  const struct {
    const char* ini;  // null: no plugin.ini
    uint32_t calls;
    bool warned;
  } cases[] = {
      {nullptr, 2, false},
      {"Description=none\n", 2, false},
      {"ParallelCalls=3\n", 3, false},
      {"ParallelCalls=1\n", 1, false},
      {"ParallelCalls=500\n", 64, false},
      {"ParallelCalls=0\n", 1, true},
      {"ParallelCalls=-4\n", 1, true},
      {"ParallelCalls=many\n", 1, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini != nullptr ? c.ini : "no plugin.ini");
    const std::string folder = "p" + std::to_string(n);
    const std::string name = "P" + std::to_string(n++);
    if (c.ini != nullptr) Write(folder + "/plugin.ini", c.ini);
    ASSERT_TRUE(Add(InstallV4(folder + "/libp.so", name)));
    EXPECT_EQ(registry_->CallCapacity(name), c.calls);
    const bool warned =
        std::any_of(LogRecorder::Lines().begin(), LogRecorder::Lines().end(), [](const Line& line) {
          return line.level == 1 && line.text.rfind("ParallelCalls ", 0) == 0 &&
                 line.text.find(" is no positive number; 1 applies") != std::string::npos;
        });
    EXPECT_EQ(warned, c.warned);
  }
}

TEST_F(V4DiscoveryTest, OfTwoProvidersWithOneNameTheFirstWins) {
  const std::string first = InstallV4("a/libsame.so", "Same");
  const std::string second = InstallV4("b/libsame.so", "Same");

  EXPECT_TRUE(Add(first));
  // The second library opens and reports its name before the registry refuses it. Add empties the
  // log first, so the checks below see this attempt alone.
  EXPECT_FALSE(Add(second));

  // The adapter's own unload lines may follow.
  EXPECT_THAT(LogRecorder::Lines(),
              Contains(Line{1, "This OESPlugin Has been loaded,Will UnLoad: Same"}));
  EXPECT_THAT(LogRecorder::Texts(), Not(Contains(HasSubstr("Can Be Loaded"))));
  EXPECT_EQ(registry_->FindPlugin("Same")->OESPath(), first);
}

TEST_F(V4DiscoveryTest, AProviderWithoutTheInformationExportIsNotLoaded) {
  const std::string path = InstallV4("n/libnoinfo.so", "NoInfo", OESV4TestProvider::kNoInfo);

  EXPECT_FALSE(Add(path));

  // Load failed before the adapter learnt a name.
  EXPECT_THAT(LogRecorder::Lines(),
              Contains(Line{1, "This OESPlugin Has been loaded,Will UnLoad: "}));
  // For a name it does not hold, FindPlugin gives the built-in "Default" adapter.
  EXPECT_EQ(registry_->FindPlugin("NoInfo")->OESName(), "Default");
}

// ---- The outcome recorded for each path ----

}  // namespace

// Beside LoadOutcome (in the global namespace), where GoogleTest looks for
// it to print an outcome that differs.
void PrintTo(const LoadOutcome& o, std::ostream* out) {
  *out << "{" << o.path << ", state " << static_cast<int>(o.state) << ", " << o.generation << ", "
       << o.provider_name << ", " << o.provider_version << ", " << o.detail << "}";
}

namespace {

TEST_F(V4DiscoveryTest, EveryExaminationRecordsWhyItsPathLoadedOrNot) {
  const std::string first = InstallV4("a/libsame.so", "Same");
  const std::string second = InstallV4("b/libsame.so", "Same");
  const std::string named_default = InstallV4("c/libdefault.so", "Default");
  const std::string no_info = InstallV4("n/libnoinfo.so", "NoInfo", OESV4TestProvider::kNoInfo);
  const std::string failing = InstallV4("f/libfailing.so", "Failing");
  std::ofstream(failing + ".json") << R"({"OESV4_GetProviderInfo": {"results": [7]}})";
  const std::string text = Write("t/libtext.so", "not a library");
  const std::string open_file = InstallV4("o/libopen.so", "Open");
  const std::string writable = LetOthersWrite(open_file);
  ASSERT_NE(writable, "");
  const std::string missing = Folder("m/libgone.so");
  registry_->FindPlugin("Default");  // the built-in adapter holds its name

  for (const std::string& path :
       {first, second, named_default, no_info, failing, text, open_file, missing}) {
    Add(path);
  }

  const std::vector<LoadOutcome>& outcomes = registry_->LoadOutcomes();
  ASSERT_EQ(outcomes.size(), 8u);
  EXPECT_EQ(outcomes[0], (LoadOutcome{first, LoadState::kLoaded, "OESV4", "Same", "4.0", ""}));
  EXPECT_EQ(outcomes[1],
            (LoadOutcome{second, LoadState::kDuplicateName, "OESV4", "Same", "4.0", first}));
  EXPECT_EQ(outcomes[2], (LoadOutcome{named_default, LoadState::kDuplicateName, "OESV4", "Default",
                                      "4.0", "built-in"}));
  EXPECT_EQ(outcomes[3], (LoadOutcome{no_info, LoadState::kNoInformationExport, "OESV4", "", "",
                                      "OESV4_GetProviderInfo"}));
  EXPECT_EQ(outcomes[4],
            (LoadOutcome{failing, LoadState::kAdapterLoadFailed, "OESV4", "", "", ""}));
  EXPECT_EQ(outcomes[5].state, LoadState::kNotALibrary);
#ifdef _WIN32
  // The loader's own text for a file that is no DLL; Windows names no file.
  EXPECT_EQ(outcomes[5].detail, platform::SystemErrorText(193));  // ERROR_BAD_EXE_FORMAT
#else
  // The system's error names the file.
  EXPECT_THAT(outcomes[5].detail, HasSubstr(text));
#endif
  EXPECT_EQ(outcomes[6], (LoadOutcome{open_file, LoadState::kUntrusted, "", "", "", writable}));
  EXPECT_EQ(outcomes[7], (LoadOutcome{missing, LoadState::kMissingFile, "", "", "", ""}));

  // Examined again, a path keeps its place and gets its new outcome.
  ASSERT_TRUE(registry_->UnLoadOESPlugin("Same"));
  EXPECT_TRUE(Add(second));
  ASSERT_EQ(registry_->LoadOutcomes().size(), 8u);
  EXPECT_EQ(registry_->LoadOutcomes()[1],
            (LoadOutcome{second, LoadState::kLoaded, "OESV4", "Same", "4.0", ""}));
}

TEST_F(V4DiscoveryTest, TheScanRecordsMissingLibrariesAndHintsAtMisspeltKeys) {
  SetOrRemoveVariable("OES_HOME", Folder("home"));
  const std::string gone_ini = Write("home/gone/plugin.ini", "PluinLib1=libgone.so\n");
  const std::string typo_ini = Write("home/typo/plugin.ini", "PluginLib1=libtypo.so\n");
  InstallV4("home/typo/libtypo.so", "Typo");
  // Read despite the near miss beside it: no hint.
  Write("home/both/plugin.ini", "PluinLib1=libboth.so\npluginlib1=libboth.so\n");
  const std::string both = InstallV4("home/both/libboth.so", "Both");

  const Scan scan = RunScan();

  EXPECT_EQ(registry_->LibraryPaths(), std::vector<std::string>{both});
  const std::string hint = typo_ini + ": PluginLib1= is not read; the key is PluinLib1";
  EXPECT_EQ(registry_->ScanNotes(), std::vector<std::string>{hint});
  EXPECT_THAT(scan.log, Contains(Line{1, hint}));
  EXPECT_EQ(registry_->LoadOutcomes(),
            (std::vector<LoadOutcome>{{Folder("home/gone/libgone.so"), LoadState::kMissingFile, "",
                                       "", "", "named by " + gone_ini}}));

  // The notes are those of the latest scan only.
  Write("home/typo/plugin.ini", "PluinLib1=libtypo.so\n");
  RunScan();
  EXPECT_TRUE(registry_->ScanNotes().empty());
}

// Everything a loading pass tried, in order: "AddOESPluginPtr Form " paths and
// "The OES(...) IsLoad Ignore" lines.
std::vector<std::string> PassSteps() {
  // Reads the log since it was last cleared, and Refresh clears it, so the steps are those of the
  // latest refresh.
  std::vector<std::string> steps;
  for (const std::string& text : LogRecorder::Texts()) {
    if (text.rfind("AddOESPluginPtr Form ", 0) == 0 || text.rfind("The OES(", 0) == 0) {
      steps.push_back(text);
    }
  }
  return steps;
}

TEST_F(V4DiscoveryTest, RefreshesLoadFoundAndAddedProvidersAndKeepUnloadedOnesOut) {
  SetOrRemoveVariable("OES_HOME", Folder("home"));
  Write("home/one/plugin.ini", "PluinLib1=libone.so\nDescription=First\n");
  const std::string one = InstallV4("home/one/libone.so", "One");
  const std::string two = InstallV4("home/two/oes.dll", "Two");

  EXPECT_EQ(Refresh(), (std::vector<std::string>{"Default", "One", "Two"}));
  EXPECT_EQ(registry_->FindPlugin("One")->Description(), "First");

  // StartOESPlugin: a path outside the plugin folders, loaded by the next refresh.
  const std::string three = InstallV4("elsewhere/libthree.so", "Three");
  AddPath(three);
  EXPECT_EQ(Refresh(), (std::vector<std::string>{"Default", "One", "Three", "Two"}));
  EXPECT_EQ(PassSteps(), (std::vector<std::string>{
                             "The OES(" + one + ") IsLoad Ignore",
                             "The OES(" + two + ") IsLoad Ignore",
                             "AddOESPluginPtr Form " + three,
                         }));

  // CloseOESPlugin: gone, and a refresh without new paths does not bring it back.
  EXPECT_TRUE(registry_->UnLoadOESPlugin("One"));
  EXPECT_EQ(Refresh(), (std::vector<std::string>{"Default", "Three", "Two"}));
  EXPECT_TRUE(PassSteps().empty());

  // Any new path makes the next pass retry every path, the unloaded one included.
  const std::string four = InstallV4("home/four/oes.dll", "Four");
  EXPECT_EQ(Refresh(), (std::vector<std::string>{"Default", "Four", "One", "Three", "Two"}));
  EXPECT_EQ(PassSteps(), (std::vector<std::string>{
                             "AddOESPluginPtr Form " + one,
                             "The OES(" + two + ") IsLoad Ignore",
                             "The OES(" + three + ") IsLoad Ignore",
                             "AddOESPluginPtr Form " + four,
                         }));
}

TEST_F(V4DiscoveryTest, WithScanningOffOnlyAddedPathsAreLoaded) {
  SetOrRemoveVariable("OES_HOME", Folder("home"));
  InstallV4("home/found/oes.dll", "Found");
  registry_->SetScanEnabled(false);

  EXPECT_EQ(Refresh(), (std::vector<std::string>{"Default"}));

  AddPath(InstallV4("elsewhere/libadded.so", "Added"));
  EXPECT_EQ(Refresh(), (std::vector<std::string>{"Added", "Default"}));
}

TEST_F(V4DiscoveryTest, AStartedPathNamedAgainBringsAClosedProviderBack) {
  const std::string three = InstallV4("elsewhere/libthree.so", "Three");
  AddPath(three);
  EXPECT_EQ(Refresh(), (std::vector<std::string>{"Default", "Three"}));
  ASSERT_TRUE(registry_->UnLoadOESPlugin("Three"));
  EXPECT_EQ(Refresh(), (std::vector<std::string>{"Default"}));

  AddPath(three);

  EXPECT_EQ(registry_->LibraryPaths(), std::vector<std::string>{three});
  EXPECT_EQ(Refresh(), (std::vector<std::string>{"Default", "Three"}));
  EXPECT_EQ(PassSteps(), std::vector<std::string>{"AddOESPluginPtr Form " + three});
}

// ---- Libraries that are not trusted ----

#ifndef _WIN32
// Made untrusted with POSIX access rights and symbolic links; on Windows
// trust is read from access lists, which the platform's own tests set.
class TrustDiscoveryTest : public V4DiscoveryTest {
 protected:
  void SetUp() override {
    V4DiscoveryTest::SetUp();
    fs::create_directories(Folder("safe"));
    fs::create_directories(Folder("open"));
    ASSERT_EQ(chmod(Folder("open").c_str(), 0777), 0);
  }

  // A copy of the load-trace library at `relative`.
  std::string InstallTrace(const std::string& relative) const {
    return Install(FixtureLibraryPath("load_trace", "load_trace"), relative);
  }

  // Whether any copy of the load-trace library has run.
  bool Traced() const { return fs::exists(trace_); }

  const std::string trace_ = Folder("trace.txt");
  ScopedEnvironment trace_variable_{"TVR_LOAD_TRACE", trace_};
};

TEST_F(TrustDiscoveryTest, UntrustedLibrariesAreRefusedBeforeAnyOfTheirCodeRuns) {
  const std::string in_open_folder = InstallTrace("open/libtrace.so");
  const std::string open_file = InstallTrace("safe/libopen.so");
  const std::string writable = LetOthersWrite(open_file);
  ASSERT_NE(writable, "");
  const std::string link = Folder("safe/liblink.so");
  fs::create_symlink(in_open_folder, link);
  fs::create_directories(Folder("safe/folder.so"));
  const struct {
    std::string path;
    std::string reason;
  } cases[] = {
      {in_open_folder, "folder " + Folder("open") + " is writable by others"},
      {open_file, "file is writable by others"},
      {link, "folder " + Folder("open") + " is writable by others"},
      {Folder("safe/folder.so"), "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_FALSE(Add(c.path));
    EXPECT_EQ(LogRecorder::Lines(),
              (std::vector<Line>{{2, "AddOESPluginPtr Form " + c.path},
                                 {0, "Untrusted Library: " + c.path + " (" + c.reason + ")"}}));
    EXPECT_FALSE(IsMapped(c.path));
  }
  EXPECT_FALSE(Traced());

  // The same library where nobody else may change it is loaded (and then
  // left, being no provider).
  EXPECT_FALSE(Add(InstallTrace("safe/libtrace.so")));
  EXPECT_TRUE(Traced());
}

TEST_F(TrustDiscoveryTest, AnUntrustedLibraryFoundByTheScanIsNotLoaded) {
  SetOrRemoveVariable("OES_HOME", (Folder("open") + ";" + Folder("safe")));
  const std::string untrusted = InstallTrace("open/oes.dll");
  InstallV4("safe/v4/oes.dll", "Safe");

  EXPECT_EQ(Refresh(), (std::vector<std::string>{"Default", "Safe"}));

  EXPECT_THAT(LogRecorder::Lines(),
              Contains(Line{0, "Untrusted Library: " + untrusted + " (folder " + Folder("open") +
                                   " is writable by others)"}));
  EXPECT_FALSE(Traced());
}

TEST_F(TrustDiscoveryTest, ALinkedLibraryIsOpenedAsTheFileItLeadsTo) {
  const std::string real = InstallV4("safe/real/libreal.so", "Real");
  const std::string link = Folder("safe/libdemo.so");
  fs::create_symlink(real, link);

  EXPECT_TRUE(Add(link));

  // The maps list shows the file the link leads to, not the link, so the real path is looked for.
  EXPECT_TRUE(IsMapped(real));
  // The registry still knows the provider by the path it was given.
  EXPECT_EQ(registry_->FindPlugin("Real")->OESPath(), link);
}

TEST_F(TrustDiscoveryTest, UntrustedCompanionsAreSkippedWithAWarning) {
  const std::string libdeps = TVR_FIXTURE_DIR "/libdeps/";
  for (const char* name : {"libdeps_provider.so", "libdeps_companion.so", "libdeps_base.so"}) {
    Install(libdeps + name, std::string("safe/deps/") + name);
  }
  const std::string companion = Folder("safe/deps/libdeps_companion.so");
  ASSERT_EQ(chmod(companion.c_str(), 0666), 0);

  EXPECT_FALSE(Add(Folder("safe/deps/libdeps_provider.so")));

  const std::vector<Line>& lines = LogRecorder::Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], (Line{1, "Untrusted Companion Library Skipped: " + companion +
                                   " (file is writable by others)"}));
  EXPECT_EQ(lines[2].level, 0);
  EXPECT_THAT(lines[2].text, HasSubstr("Load failed,Because: "));
  EXPECT_THAT(lines[2].text, HasSubstr("libdeps_companion.so"));
  EXPECT_FALSE(IsMapped(companion));
}

#endif  // _WIN32

}  // namespace
