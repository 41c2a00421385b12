#include "server/oes_xmlrpc_engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "handlers/handlers.h"
#include "platform/file_system.h"
#include "registry/sign_wrapper.h"
#include "server/program_version.h"
#include "tests/log_file_reader.h"
#include "tests/loopback_port.h"
#include "tests/oesv4_test_provider.h"
#include "tests/scratch_folder.h"
#include "util/file_utils.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Cuts the text at each newline and drops the newline itself. An empty line in the middle is kept,
// but a final newline adds no empty entry: "a\n\nb\n" gives "a", "" and "b". A last piece without
// a newline still counts as a line.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// Replaces the whole content of the file. The stream is a temporary, so it is flushed and closed
// when the statement ends, and an engine created next reads the complete text.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The engine with its registration step reachable from the tests.
class ExposedEngine : public OES_XmlRpcEngine {
 public:
  using OES_XmlRpcEngine::OES_XmlRpcEngine;
  using OES_XmlRpcEngine::parallel_calls;
  using OES_XmlRpcEngine::RegisterRpcMethod;
  using OES_XmlRpcEngine::Registry;
};

class OESXmlRpcEngineTest : public ::testing::Test {
 protected:
  // With an empty scratch path Folder() would be just "/", so the test stops here before it writes
  // anything.
  void SetUp() override { ASSERT_FALSE(scratch_.path().empty()); }

  // The program folder as the system writes it, ending with its separator.
  std::string Folder() const { return scratch_.path() + platform::kPathSeparator; }
  std::string LogPath() const { return Folder() + "TvRUVUrazar.log"; }

  // Creates the engine with the log in the scratch folder; returns what the
  // constructor printed.
  std::string Create(const std::string& program_folder, bool scan_enabled = true) {
    testing::internal::CaptureStdout();
    // The new engine is fully constructed before the assignment destroys the one held until now,
    // so the old engine's shutdown line would land after the new engine's start lines. Loops
    // therefore reset engine_ before they call Create again.
    engine_ = std::make_unique<ExposedEngine>("1234", program_folder, scan_enabled, Folder());
    return testing::internal::GetCapturedStdout();
  }

  // A copy of the OESV4 test provider in the program folder, named "Fixture"
  // by its script, with no plugin.ini; returns its path. Each copy is a file
  // of its own: a library once loaded may stay mapped.
  std::string InstallProvider(const std::string& file_name) const {
    const std::string path = Folder() + file_name;
    std::filesystem::copy_file(OESV4TestProvider::Path(), path);
    std::ofstream(path + ".json")
        << R"({"OESV4_GetProviderInfo": {"outputs": ["Fixture", "Company", "4.0", "x"]}})";
    return path;
  }

  // Members are destroyed in reverse order of declaration, so engine_ goes first and logs its
  // shutdown line while scratch_ still exists. Keep this order.
  ScratchFolder scratch_;
  std::unique_ptr<ExposedEngine> engine_;
};

TEST_F(OESXmlRpcEngineTest, ConstructorPrintsPortCurPathAndLogPathThenLogsInOrder) {
  const std::vector<std::string> printed = SplitLines(Create(Folder()));
  // Guards the three indexed reads below; further printed lines are allowed.
  ASSERT_GE(printed.size(), 3u);
  EXPECT_EQ(printed[0], "IRPC Port: 1234");
  EXPECT_EQ(printed[1], "CurPath: " + Folder());
  EXPECT_EQ(printed[2], "LogConf: " + LogPath());
  EXPECT_EQ(engine_->CurPath(), Folder());

  // ElementsAre accepts exactly these four lines in this order, so an extra notice in a run
  // without a settings file fails the test.
  EXPECT_THAT(ReadLogFile(LogPath()),
              ElementsAre(LogLine{"INFO", std::string("TvRUVUrazar build: ") + __DATE__},
                          LogLine{"INFO", std::string("TvRUVUrazar version: ") + ProgramVersion()},
                          LogLine{"INFO", "CurPath: " + Folder()},
                          LogLine{"INFO", "Starting IRPC server port. 1234"}));
}

// The cases in turn: a folder with its separator stays as it is, a last part without one is cut
// off, a text without any separator leaves nothing, and an empty text falls back to the
// executable's folder. The log stays in the scratch folder throughout, because Create passes that
// folder separately.
TEST_F(OESXmlRpcEngineTest, CurPathIsCutBackToAFolderOrTakenFromTheExecutable) {
  struct Case {
    std::string program_folder;
    std::string cur_path;
  };
  const std::vector<Case> cases = {
      {Folder(), Folder()},
      {Folder() + "TvRUVUrazar", Folder()},
      {"no-separator", ""},
      {"", GetModuleFolder("TvRUVUrazar.exe")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program_folder);
    const std::vector<std::string> printed = SplitLines(Create(c.program_folder));
    ASSERT_GE(printed.size(), 2u);
    EXPECT_EQ(printed[1], "CurPath: " + c.cur_path);
    EXPECT_EQ(engine_->CurPath(), c.cur_path);
    engine_.reset();
  }
  // The last case above would also hold if both sides were empty, so the executable's folder is
  // shown here to be a real text.
  EXPECT_FALSE(GetModuleFolder("TvRUVUrazar.exe").empty());
}

TEST_F(OESXmlRpcEngineTest, CheckUTF8IsOnForAnyNonzeroNumber) {
  struct Case {
    const char* name;
    const char* config;  // null: no configuration file
    int32_t value;
  };
  const std::vector<Case> cases = {
      {"two", "CheckUTF8=2\n", 2},
      {"minus_one", "CheckUTF8=-1\n", -1},
      {"one", "Port=1\nCheckUTF8=1\n", 1},
      {"zero", "CheckUTF8=0\n", 0},
      {"letters", "CheckUTF8=abc\n", 0},
      {"missing_key", "Port=1\n", 0},
      {"no_file", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(Folder() + "TvRUVUrazar.conf");
    ReleaseLogFile();
    std::filesystem::remove(LogPath());
    if (c.config != nullptr) WriteFile(Folder() + "TvRUVUrazar.conf", c.config);
    CheckUTF8 = 12345;  // the engine must set it, not leave it
    Create(Folder());
    EXPECT_EQ(CheckUTF8, c.value);
    const std::vector<LogLine> log = ReadLogFile(LogPath());
    ASSERT_EQ(log.size(), c.value != 0 ? 5u : 4u);
    if (c.value != 0) {
      EXPECT_EQ(log[3], (LogLine{"INFO", "CheckUTF8"}));
    }
    EXPECT_EQ(log.back(), (LogLine{"INFO", "Starting IRPC server port. 1234"}));
    engine_.reset();
  }
}

TEST_F(OESXmlRpcEngineTest, RegistryLivesExactlyAsLongAsTheEngine) {
  Create(Folder());
  // The registry logs through LogSink into the engine's log.
  engine_->Registry().RefreshPlugins();
  engine_.reset();

  const std::vector<LogLine> log = ReadLogFile(LogPath());
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[log.size() - 4], (LogLine{"INFO", "]"})) << "the refresh reached the log";
  EXPECT_EQ(log[log.size() - 3], (LogLine{"INFO", "Signwrapper Unload All Lib"}));
  EXPECT_EQ(log[log.size() - 2], (LogLine{"INFO", "Signwrapper Destroy End"}));
  EXPECT_EQ(log.back(), (LogLine{"INFO", "Shutdown IRPC server port. 1234"}));
}

TEST_F(OESXmlRpcEngineTest, ScanFlagReachesTheRegistry) {
  for (const bool scan_enabled : {true, false}) {
    SCOPED_TRACE(scan_enabled);
    ReleaseLogFile();
    std::filesystem::remove(LogPath());
    Create(Folder(), scan_enabled);
    engine_->Registry().RefreshPlugins();
    const std::vector<LogLine> log = ReadLogFile(LogPath());
    const bool scan_off_logged =
        std::find(log.begin(), log.end(), LogLine{"WARN", "Disnable Scan OES Path"}) != log.end();
    EXPECT_EQ(scan_off_logged, !scan_enabled);
    engine_.reset();
  }
}

TEST_F(OESXmlRpcEngineTest, RefusedPortStillTearsDownInOrder) {
  TakenLoopbackPort taken;
  ASSERT_NE(taken.port(), 0);
  Create(Folder());
  testing::internal::CaptureStdout();
  EXPECT_EQ(engine_->InitServer(taken.text()), kEngineInitRefused);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_THAT(printed, HasSubstr("register method:GetOESPlugins\n"));
  EXPECT_THAT(printed, ::testing::EndsWith("RPC server init error: port " + taken.text()));
  EXPECT_EQ(engine_->port(), taken.port());
  engine_.reset();
  EXPECT_EQ(ReadLogFile(LogPath()).back(), (LogLine{"INFO", "Shutdown IRPC server port. 1234"}));
}

TEST_F(OESXmlRpcEngineTest, ListenAddressFromTheConfigurationIsUsedAndLogged) {
  WriteFile(Folder() + "TvRUVUrazar.conf", "ListenAddress=192.0.2.1\n");
  Create(Folder());
  // A free port leaves the configured address as the reason for the refusal, rather than a port
  // already in use.
  const int port = FreeLoopbackPort();
  ASSERT_NE(port, 0);
  testing::internal::CaptureStdout();
  // No interface of this machine holds the documentation address, so the
  // bind fails: proof that the address reached the server.
  EXPECT_EQ(engine_->InitServer(std::to_string(port)), kEngineInitRefused);
  testing::internal::GetCapturedStdout();
  const std::vector<LogLine> log = ReadLogFile(LogPath());
  EXPECT_NE(std::find(log.begin(), log.end(), LogLine{"INFO", "ListenAddress: 192.0.2.1"}),
            log.end());
}

// The registry keeps calls to one provider apart, wherever providers run.
TEST_F(OESXmlRpcEngineTest, MethodCallsRunInParallelWhereverProvidersRun) {
  for (const char* config : {"ProviderIsolation=process\n", "ProviderIsolation=inprocess\n",
                             static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(config != nullptr ? config : "no file");
    std::filesystem::remove(Folder() + "TvRUVUrazar.conf");
    if (config != nullptr) WriteFile(Folder() + "TvRUVUrazar.conf", config);
    Create(Folder());
    EXPECT_TRUE(engine_->parallel_calls());
    engine_.reset();
  }
}

// The configuration's ParallelCalls is the default of providers whose
// plugin.ini says nothing; a value that is no positive number is logged.
TEST_F(OESXmlRpcEngineTest, ParallelCallsOfTheConfigurationIsTheProvidersDefault) {
  const struct {
    const char* config;
    uint32_t calls;
    bool warned;
  } cases[] = {
      {"", 1, false},
      {"ParallelCalls=4\n", 4, false},
      {"ParallelCalls=none\n", 1, true},
  };
  int copy = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    ReleaseLogFile();
    std::filesystem::remove(LogPath());
    WriteFile(Folder() + "TvRUVUrazar.conf",
              std::string("ProviderIsolation=inprocess\n") + c.config);
    Create(Folder());
    std::string refusal;
    ASSERT_TRUE(engine_->Registry().AddPluginPath(
        InstallProvider("libfixture" + std::to_string(copy++) + ".so"), &refusal))
        << refusal;
    testing::internal::CaptureStdout();
    engine_->Registry().RefreshPlugins();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(engine_->Registry().CallCapacity("Fixture"), c.calls);
    const std::vector<LogLine> log = ReadLogFile(LogPath());
    EXPECT_EQ(std::count(log.begin(), log.end(),
                         LogLine{"WARN", "ParallelCalls none is no positive number; 1 applies"}),
              c.warned ? 1 : 0);
    engine_.reset();
  }
}

// The count must be exactly 1, so a missing line and a repeated one both fail.
TEST_F(OESXmlRpcEngineTest, AllowedOriginsFromTheConfigurationAreLoggedOnce) {
  WriteFile(Folder() + "TvRUVUrazar.conf",
            "AllowedOrigins=http://localhost:3000; https://app.example\n");
  Create(Folder());
  const std::vector<LogLine> log = ReadLogFile(LogPath());
  // The configuration reader strips blanks; ";" separates the entries.
  EXPECT_EQ(
      std::count(log.begin(), log.end(),
                 LogLine{"INFO", "AllowedOrigins: http://localhost:3000;https://app.example"}),
      1);
}

// ---- the method table ----

// Records what registration does to a server.
class RecordingServer : public IServer {
 public:
  // The tests call RegisterRpcMethod on this object directly, so starting and serving need no
  // behaviour.
  bool Init(std::string_view) override { return false; }
  void Serve() override {}
  bool SetBasePath(std::string_view path, bool flag) override {
    events.push_back("SetBasePath " + std::string(path) + (flag ? " true" : " false"));
    base_path_ = path;
    return true;
  }
  // Takes ownership, so the method objects stay callable for as long as this server lives.
  void AddMethod(std::string_view name, std::unique_ptr<IServerMethod> method) override {
    events.push_back("AddMethod " + std::string(name));
    methods.emplace_back(std::string(name), std::move(method));
  }
  void SetReloadHandler(std::function<void()>) override {}
  bool SetListenAddress(std::string_view) override { return true; }
  bool SetAllowedOrigins(std::vector<std::string>) override { return true; }
  bool SetParallelCalls(bool) override { return true; }
  void Stop() override {}
  const std::string& BasePath() const override { return base_path_; }
  const std::string& InitError() const override { return init_error_; }

  // Both kinds of call go into one list, which lets a test check that the base path is set after
  // the last method and not merely at some point.
  std::vector<std::string> events;
  std::vector<std::pair<std::string, std::unique_ptr<IServerMethod>>> methods;

 private:
  std::string base_path_;
  std::string init_error_;
};

// Returns a borrowed pointer, valid while the server keeps the method, or null for a name that was
// not added. The tests dereference the result directly, so they must ask for registered names.
IServerMethod* MethodNamed(RecordingServer& server, const std::string& name) {
  for (auto& [method_name, method] : server.methods) {
    if (method_name == name) return method.get();
  }
  return nullptr;
}

TEST_F(OESXmlRpcEngineTest, RegistrationPrintsAndAddsEveryMethodInOrderThenSetsTheBasePath) {
  Create(Folder());
  RecordingServer server;
  testing::internal::CaptureStdout();
  engine_->RegisterRpcMethod(server);
  const std::vector<std::string> printed = SplitLines(testing::internal::GetCapturedStdout());

  ASSERT_EQ(server.methods.size(), 39u);
  ASSERT_EQ(printed.size(), 39u);
  // One event for each of the 39 methods and one for SetBasePath. The three size checks also keep
  // the indexed loop below within bounds.
  ASSERT_EQ(server.events.size(), 40u);
  for (std::size_t i = 0; i < 39; ++i) {
    EXPECT_EQ(printed[i], "register method:" + server.methods[i].first);
    EXPECT_EQ(server.events[i], "AddMethod " + server.methods[i].first);
    EXPECT_NE(server.methods[i].second, nullptr);
  }
  EXPECT_EQ(server.events.back(), "SetBasePath " + Folder() + " true");
  EXPECT_EQ(server.methods.front().first, "GetOESPlugins");
  EXPECT_EQ(server.methods.back().first, "GetErrorMessage");
}

TEST_F(OESXmlRpcEngineTest, MethodObjectsForwardToTheirHandlers) {
  Create(Folder());
  RecordingServer server;
  testing::internal::CaptureStdout();
  engine_->RegisterRpcMethod(server);
  testing::internal::GetCapturedStdout();

  IRPCParams request;
  request.AddNamed("OESName", IRPCValue::Text("Nobody"));

  IRPCParams seal_list;
  testing::internal::CaptureStdout();
  MethodNamed(server, "GetSealList")->Execute(nullptr, request, seal_list);
  // The printed line names the handler that ran, which ties the method object to the handler of
  // the same name.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "OES_XmlRpcEngine::GetSealList\n");
  ASSERT_EQ(seal_list.members().size(), 3u);
  EXPECT_EQ(seal_list.GetMap("StatusCode")->GetInt(), 250539758);

  // ShutDownServer: nothing replied, printed or logged.
  const std::size_t log_size = ReadLogFile(LogPath()).size();
  IRPCParams shutdown;
  testing::internal::CaptureStdout();
  MethodNamed(server, "ShutDownServer")->Execute(nullptr, request, shutdown);
  EXPECT_THAT(testing::internal::GetCapturedStdout(), IsEmpty());
  EXPECT_TRUE(shutdown.members().empty());
  EXPECT_EQ(ReadLogFile(LogPath()).size(), log_size);
}

}  // namespace
