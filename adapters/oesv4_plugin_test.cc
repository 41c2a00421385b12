// The OESV4 adapter's own behaviour. What it shares with the adapters of the
// other generations is tested by the conformance suite
// (adapters/adapter_conformance_test.cc, with tests/oesv4_conformance_traits.h).
#include "adapters/oesv4_plugin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "library/sign_library.h"
#include "tests/adapter_test_support.h"
#include "tests/log_recorder.h"
#include "tests/oesv4_conformance_traits.h"
#include "tests/oesv4_test_provider.h"
#include "tests/scoped_environment.h"
#include "tests/scratch_folder.h"

namespace {

using namespace adapter_test;
using namespace std::string_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// The provider name the test provider reports unless a script says otherwise.
constexpr const char* kProviderName = OESV4Traits::kProviderName;

// Fills in the default provider name, so it fits only tests whose script leaves the name output of
// OESV4_GetProviderInfo alone.
std::string ErrorLine(const std::string& function, int code, const std::string& message) {
  return ProviderErrorLine(kProviderName, function, code, message);
}

// Gives each test its own adapter and an empty log. Load() scripts the provider and loads in one
// step; tests that are about loading itself, or that need a fresh adapter for each case, call
// SetOESPath() and Load(nullptr) themselves.
class OESV4PluginTest : public ScriptedProviderTest {
 protected:
  // The recorder is static and so shared by all tests in the process: without Clear() the lines of
  // an earlier test would show up here. The callback is set before any load, so the load's own
  // lines are recorded too.
  void SetUp() override {
    LogRecorder::Clear();
    adapter_.SetLogCallback(&LogRecorder::Callback);
  }

  // Scripts the `variant` library and loads the adapter from it; the log and
  // the provider's record are empty afterwards.
  void Load(const std::string& script, const char* variant = OESV4TestProvider::kFull) {
    LoadFrom(adapter_, OESV4TestProvider::Path(variant), script);
  }

  // Loading a second time keeps the first library, so one adapter can't serve two variants. Tests
  // that need another variant or a clean login state create a local adapter.
  CRF_OESV4Plugin adapter_;
};

// ---- Loading ----

TEST_F(OESV4PluginTest, LoadReadsTheProviderTextsAndResolvesTheExports) {
  const std::string path = OESV4TestProvider::Path();
  OESV4TestProvider provider(path);
  ASSERT_TRUE(provider.Script(R"({"OESV4_GetProviderInfo": {"outputs":
      ["Demo", "Maker\u0000Co", "4.1", {"hex": "ff00"}]}})"));
  adapter_.SetOESPath(path);

  ASSERT_TRUE(adapter_.Load(OpenedLibrary(adapter_.OESPath())));

  EXPECT_EQ(adapter_.OESName(), "Demo");
  EXPECT_EQ(adapter_.Company(), "Maker\0Co"s);
  EXPECT_EQ(adapter_.ProviderVersion(), "4.1");
  EXPECT_EQ(adapter_.ProviderExtension(), "\xff\0"s);
  EXPECT_EQ(adapter_.OESVersion(), 4);
  // No plugin.ini beside the build's libraries.
  EXPECT_EQ(adapter_.Description(), "");
  EXPECT_EQ(adapter_.Website(), "");
  EXPECT_EQ(LogRecorder::Lines(), Concat(Concat({{2, "Load strFileName " + path + " begin"}},
                                                Traces("OESV4_GetProviderInfo", kQueryTraces)),
                                         {{2, "Load success"}}));
  EXPECT_EQ(provider.TakeRecord(),
            (std::vector<std::string>{
                "OESV4_GetProviderInfo(out(null,0), out(null,0), out(null,0), out(null,0))",
                "OESV4_GetProviderInfo(out(buf,4), out(buf,8), out(buf,3), out(buf,2))"}));

  // The exports are resolved: an operation reaches the provider.
  EXPECT_EQ(adapter_.CloseSession(kSession), 0);
  EXPECT_THAT(provider.TakeRecord(), ElementsAre("OESV4_CloseSession(5)"));

  // Loading again keeps the library and does nothing else.
  LogRecorder::Clear();
  EXPECT_TRUE(adapter_.Load(nullptr));
  EXPECT_THAT(LogRecorder::Lines(), IsEmpty());
  EXPECT_THAT(provider.TakeRecord(), IsEmpty());
}

TEST_F(OESV4PluginTest, LoadTakesOverTheLibraryItIsGiven) {
  const std::string path = OESV4TestProvider::Path();
  OESV4TestProvider provider(path);
  // An empty script leaves the provider's own answers in place, which is why the name checked
  // below is kProviderName.
  ASSERT_TRUE(provider.Script("{}"));
  auto library = std::make_unique<SignLibrary>(path, "liboesv4_provider.so");
  ASSERT_TRUE(library->Open());
  // A path where no library lies: only the given one can serve.
  adapter_.SetOESPath(std::filesystem::path(path).parent_path().string() + "/no_such_library.so");

  // Ownership moves into the adapter, and library is null in this test from here on. The path set
  // above leads nowhere, so a successful load proves that the adapter used the library it was
  // handed instead of opening one.
  ASSERT_TRUE(adapter_.Load(std::move(library)));

  EXPECT_EQ(adapter_.OESName(), kProviderName);
  EXPECT_TRUE(adapter_.HasFunc("OESV4_Sign"));
}

// The registry opens the library (and logs why when it does not open); an
// adapter given none has nothing to load.
TEST_F(OESV4PluginTest, LoadFailsWithoutALibrary) {
  adapter_.SetOESPath("/no/such/folder/liboes.so");

  EXPECT_FALSE(adapter_.Load(nullptr));

  EXPECT_THAT(LogRecorder::Lines(),
              ElementsAre(Line{2, "Load strFileName /no/such/folder/liboes.so begin"},
                          Line{0, "Load failed,new SIgnwrapper::signLibrary return NULL"}));
  LogRecorder::Clear();
  EXPECT_FALSE(adapter_.HasFunc("OESV4_Sign"));  // no library kept
  EXPECT_THAT(LogRecorder::Lines(), ElementsAre(Line{0, "m_hPlugin is NULL"}));
}

TEST_F(OESV4PluginTest, LoadFailsWithoutProviderInformation) {
  struct Case {
    const char* what;
    const char* variant;
    std::string script;
    std::vector<Line> after_begin;    // the lines after "Load strFileName ... begin"
    std::vector<std::string> record;  // the calls the provider received
  };
  const std::string unloaded = "UnLoad oes success: ";
  const Case cases[] = {
      {"no information export",
       OESV4TestProvider::kNoInfo,
       "{}",
       {{0, "Load OESV4_GetProviderInfo failed"}, {2, unloaded}},
       {}},
      {"first call fails",
       OESV4TestProvider::kFull,
       R"({"OESV4_GetProviderInfo": {"results": [5]}})",
       // The error-text export is not resolved yet, so no error line follows.
       {{2, "OESV4_GetProviderInfo first begin"},
        {0, "Load OESV4_GetProviderInfo first failed"},
        {0, "OESV4_GetErrMessage is NULL"},
        {2, unloaded}},
       {"OESV4_GetProviderInfo(out(null,0), out(null,0), out(null,0), out(null,0))"}},
      {"second call fails",
       OESV4TestProvider::kFull,
       R"({"OESV4_GetProviderInfo": {"results": [0, 6]}})",
       {{2, "OESV4_GetProviderInfo first begin"},
        {2, "OESV4_GetProviderInfo first end"},
        {2, "OESV4_GetProviderInfo second begin"},
        {0, "Load OESV4_GetProviderInfo second failed"},
        {0, "OESV4_GetErrMessage is NULL"},
        {2, unloaded}},
       {"OESV4_GetProviderInfo(out(null,0), out(null,0), out(null,0), out(null,0))",
        "OESV4_GetProviderInfo(out(buf,0), out(buf,0), out(buf,0), out(buf,0))"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = OESV4TestProvider::Path(c.variant);
    OESV4TestProvider provider(path);
    ASSERT_TRUE(provider.Script(c.script));
    CRF_OESV4Plugin adapter;
    adapter.SetLogCallback(&LogRecorder::Callback);
    adapter.SetOESPath(path);
    LogRecorder::Clear();

    EXPECT_FALSE(adapter.Load(OpenedLibrary(adapter.OESPath())));

    EXPECT_EQ(LogRecorder::Lines(),
              Concat({{2, "Load strFileName " + path + " begin"}}, c.after_begin));
    EXPECT_EQ(provider.TakeRecord(), c.record);
    EXPECT_EQ(adapter.OESName(), "");
    LogRecorder::Clear();
    EXPECT_FALSE(adapter.HasFunc("OESV4_Sign"));
    EXPECT_THAT(LogRecorder::Lines(), ElementsAre(Line{0, "m_hPlugin is NULL"}));
  }
}

TEST_F(OESV4PluginTest, TheProviderNameEndsAtItsFirstZeroByte) {
  struct Case {
    const char* what;
    std::string name;            // the script's answer for the name output
    std::string second_lengths;  // and for the lengths after writing
    bool length_warning;
  };
  const Case cases[] = {
      {"exact", R"("Demo")", "[]", false},
      {"reported longer than written", R"("Demo")", "[10]", true},
      {"zero byte inside", R"("Demo\u0000tail")", "[]", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OESV4TestProvider provider(OESV4TestProvider::Path());
    // The first call asks for ten bytes, so the buffer holds eleven.
    ASSERT_TRUE(provider.Script(R"({"OESV4_GetProviderInfo": {"outputs": [)" + c.name +
                                R"(], "first_lengths": [10], "second_lengths": )" +
                                c.second_lengths + "}}"));
    CRF_OESV4Plugin adapter;
    adapter.SetLogCallback(&LogRecorder::Callback);
    adapter.SetOESPath(OESV4TestProvider::Path());
    LogRecorder::Clear();

    ASSERT_TRUE(adapter.Load(OpenedLibrary(adapter.OESPath())));

    EXPECT_EQ(adapter.OESName(), "Demo");
    if (c.length_warning) {
      EXPECT_THAT(LogRecorder::Lines(), Contains(Line{1, "OES ProviderName Length"}));
    } else {
      EXPECT_THAT(LogRecorder::Lines(), Not(Contains(Line{1, "OES ProviderName Length"})));
    }
  }
}

TEST_F(OESV4PluginTest, LoadReadsPluginIniBesideTheLibraryAndNormalisesThePath) {
  ScratchFolder scratch;
  ASSERT_FALSE(scratch.path().empty());
  const std::string folder = scratch.path() + "/sub";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(OESV4TestProvider::Path(), folder + "/libcopy.so");
  std::ofstream(folder + "/plugin.ini") << "Description=ScriptedProvider\n"
                                        << "Website=https://example.test/oes\n";
  // A script file beside the copy names the provider; no test scripts it.
  std::ofstream(folder + "/libcopy.so.json")
      << R"({"OESV4_GetProviderInfo": {"outputs": ["FromFile", "", "", ""]}})";
  adapter_.SetOESPath(scratch.path() + "/sub\\libcopy.so");

  ASSERT_TRUE(adapter_.Load(OpenedLibrary(folder + "/libcopy.so")));

  EXPECT_EQ(adapter_.Description(), "ScriptedProvider");
  EXPECT_EQ(adapter_.Website(), "https://example.test/oes");
  EXPECT_EQ(adapter_.OESName(), "FromFile");
  EXPECT_EQ(LogRecorder::Lines().front(),
            (Line{2, "Load strFileName " + Slashed(folder) + "/libcopy.so begin"}));
  adapter_.Unload();
}

TEST_F(OESV4PluginTest, TheTestProviderReadsItsScriptFromTheEnvironment) {
  ScratchFolder scratch;
  ASSERT_FALSE(scratch.path().empty());
  const std::string library = scratch.path() + "/libenv.so";
  std::filesystem::copy_file(OESV4TestProvider::Path(), library);
  std::ofstream(scratch.path() + "/script.json")
      << R"({"OESV4_GetProviderInfo": {"outputs": ["FromEnvironment", "", "", ""]},
             "OESV4_OpenSession": {"values": [4711]},
             "record_file": )"
      << TestProvider::Quoted(scratch.path() + "/calls.txt") << "}";
  adapter_.SetOESPath(library);
  bool loaded = false;
  {
    const ScopedEnvironment script("TVR_TEST_PROVIDER_SCRIPT", scratch.path() + "/script.json");
    loaded = adapter_.Load(OpenedLibrary(adapter_.OESPath()));
  }

  ASSERT_TRUE(loaded);
  EXPECT_EQ(adapter_.OESName(), "FromEnvironment");
  int32_t session = 0;
  EXPECT_EQ(adapter_.OpenSession(&session), 0);
  EXPECT_EQ(session, 4711);
  adapter_.Unload();
  std::ifstream record(scratch.path() + "/calls.txt");
  std::vector<std::string> lines;
  for (std::string line; std::getline(record, line);) lines.push_back(line);
  EXPECT_THAT(lines,
              ElementsAre(StartsWith("OESV4_GetProviderInfo(out(null,0)"),
                          StartsWith("OESV4_GetProviderInfo(out(buf,15)"), "OESV4_OpenSession(&)"));
}

// ---- Single calls ----

TEST_F(OESV4PluginTest, SingleCallsPassTheirArgumentsInOrder) {
  // One entry runs one adapter method and states the single provider call and the log lines it
  // must cause. The arguments within a call mostly differ from each other, so two swapped ones
  // would change the recorded text.
  struct Case {
    const char* what;
    std::function<int32_t(CRF_OESV4Plugin&)> run;
    std::string call;  // what the provider records
    std::vector<Line> lines;
  };
  // An empty line list is a real expectation: SetSignState, SetExtendParam and DigestUpdate must
  // succeed without writing to the log. Values with a zero byte are recorded as \x00, which shows
  // that they are passed by length and not cut short.
  const Case cases[] = {
      {"OpenSession",
       [](CRF_OESV4Plugin& a) {
         int32_t session = 0;
         const int32_t result = a.OpenSession(&session);
         EXPECT_EQ(session, 4711);
         return result;
       },
       "OESV4_OpenSession(&)", Traces("OESV4_OpenSession", kOnceTraces)},
      {"CloseSession", [](CRF_OESV4Plugin& a) { return a.CloseSession(kSession); },
       "OESV4_CloseSession(5)", Traces("OESV4_CloseSession", kOnceTraces)},
      {"Verify online",
       [](CRF_OESV4Plugin& a) {
         // Starts from a request that the record shows as digest "dig", signature "sig" and flag
         // 0. SealData is filled to prove that it stays out: the provider's Verify takes the
         // session, digest, signature and online flag only.
         VerifyRequest request = AVerifyRequest();
         request.SignatureValue = "s\0g"s;
         request.VerifyOnline = true;
         request.SealData = "not passed";
         return a.Verify(kSession, request);
       },
       R"(OESV4_Verify(5, "dig", "s\x00g", 1))", Traces("OESV4_Verify", kOnceTraces)},
      {"Verify offline",
       [](CRF_OESV4Plugin& a) {
         VerifyRequest request = AVerifyRequest();
         return a.Verify(kSession, request);
       },
       R"(OESV4_Verify(5, "dig", "sig", 0))", Traces("OESV4_Verify", kOnceTraces)},
      {"VerifyBM with one extra parameter",
       [](CRF_OESV4Plugin& a) {
         // An extra parameter left empty reaches the provider as null, not as an empty string, and
         // keeps its position: with only the second one set the call carries null, "e2", null.
         VerifyRequest request = AVerifyRequest();
         request.ExtraParam2 = "e2";
         request.VerifyOnline = true;
         return a.VerifyBM(kSession, request);
       },
       R"(OESV4_Verify_BM(5, "dig", null, "e2", null, "sig", 1))",
       Traces("OESV4_Verify_BM", kOnceTraces)},
      {"VerifyBM with every extra parameter",
       [](CRF_OESV4Plugin& a) {
         VerifyRequest request = AVerifyRequest();
         request.ExtraParam1 = "e1";
         request.ExtraParam2 = "e2";
         request.ExtraParam3 = "e3";
         return a.VerifyBM(kSession, request);
       },
       R"(OESV4_Verify_BM(5, "dig", "e1", "e2", "e3", "sig", 0))",
       Traces("OESV4_Verify_BM", kOnceTraces)},
      {"VerifyTimeStamp",
       [](CRF_OESV4Plugin& a) { return a.VerifyTimeStamp(kSession, "dig", "ts"); },
       R"(OESV4_VerifyTimeStamp(5, "dig", "ts"))", Traces("OESV4_VerifyTimeStamp", kOnceTraces)},
      {"SetSignState",
       [](CRF_OESV4Plugin& a) { return a.SetSignState(kSession, "state"); },
       R"(OESV4_SetSignState(5, "state"))",
       {}},
      {"SetExtendParam",
       [](CRF_OESV4Plugin& a) { return a.SetExtendParam(kSession, "name", "va\0lue"s); },
       R"(OESV4_SetExtendParam(5, "name", "va\x00lue"))",
       {}},
      {"CancelSeal", [](CRF_OESV4Plugin& a) { return a.CancelSeal(kSession, Data("sig"), 3); },
       R"(OESV4_CancelSeal(5, "sig"))", Traces("OESV4_CancelSeal", kOnceTraces)},
      {"VerifySignatureInFile",
       [](CRF_OESV4Plugin& a) { return a.VerifySignatureInFile(1, -2, 3, 4); },
       "OES_VerifySignatureInFile(1, -2, 3, 4)", Traces("OES_VerifySignatureInFile", kOnceTraces)},
      {"DigestInit",
       [](CRF_OESV4Plugin& a) {
         // The two handles differ in use: the provider's value 42 goes to handle, while handle_i
         // must keep the 9 it came with. The traces for this call carry the name OESV4DegistInit,
         // unlike the export's name OESV4_Digest_Init in the record; both spellings are expected
         // exactly as they stand.
         int32_t handle_i = 9;
         int32_t handle = 0;
         const int32_t result = a.DigestInit(kSession, Data("sm3"), 3, &handle_i, &handle);
         EXPECT_EQ(handle, 42);
         EXPECT_EQ(handle_i, 9);
         return result;
       },
       R"(OESV4_Digest_Init(5, "sm3", &))", Traces("OESV4DegistInit", kOnceTraces)},
      {"DigestUpdate",
       [](CRF_OESV4Plugin& a) { return a.DigestUpdate(kSession, 9, 42, Data("chunk"), 5); },
       R"(OESV4_Digest_Update(5, 42, "chunk"))",
       {}},
      {"Logout", [](CRF_OESV4Plugin& a) { return a.Logout(kSession); }, "OESV4_Logout(5)",
       Traces("OESV4_Logout", kOnceTraces)},
  };
  // One script serves all the cases, since the adapter is loaded once. It names just the two
  // exports whose output values are checked; the others answer 0.
  Load(R"({"OESV4_OpenSession": {"values": [4711]},
           "OESV4_Digest_Init": {"values": [42]}})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Needed in each round because the adapter and the recorder are shared by the cases, and the
    // lines are compared as a whole.
    LogRecorder::Clear();

    EXPECT_EQ(c.run(adapter_), 0);

    EXPECT_THAT(Calls(), ElementsAre(c.call));
    EXPECT_EQ(LogRecorder::Lines(), c.lines);
  }
}

TEST_F(OESV4PluginTest, CancelSealHandsBackOneWithoutAnErrorLine) {
  struct Case {
    int32_t provider_result;
    bool error_line;
  };
  Load("{}");
  // 0 and 1 both count as an orderly end and are handed back as they are; 7 stands for any other
  // result and brings in the error path.
  for (const Case c : {Case{0, false}, Case{1, false}, Case{7, true}}) {
    SCOPED_TRACE(c.provider_result);
    // Scripting again also empties the log, so the sizes below count this case alone even though
    // the loop never calls Clear().
    Script(R"({"OESV4_CancelSeal": {"results": [)" + std::to_string(c.provider_result) + "]}}");

    EXPECT_EQ(adapter_.CancelSeal(kSession, Data("sig"), 3), c.provider_result);

    const std::vector<std::string> calls = Calls();
    // On an error the second call is OESV4_GetErrMessage. It is asked once only: it reports a
    // length of 0, so no data query follows and the fixed "Message Is Empty" text is logged. That
    // makes five lines with the error line last, against the two begin and end lines of a normal
    // run.
    EXPECT_EQ(calls.size(), c.error_line ? 2u : 1u);
    EXPECT_EQ(LogRecorder::Lines().size(), c.error_line ? 5u : 2u);
    const Line last = c.error_line
                          ? Line{0, ErrorLine("OESV4_CancelSeal", 7,
                                              "OESV4_GetErrMessage Return Message Is Empty.")}
                          : Line{2, "OESV4_CancelSeal end"};
    EXPECT_EQ(LogRecorder::Lines().back(), last);
  }
}

TEST_F(OESV4PluginTest, LogoutClearsTheLoginAndReportsAFailureWithoutAnEndTrace) {
  // Results are used up call by call: the first Logout answers 0, the second 9.
  Load(R"({"OESV4_Logout": {"results": [0, 9]}})");
  // A login has to come first, as LoggedIn() is false on a fresh adapter and the check after
  // Logout would then prove nothing.
  ASSERT_EQ(adapter_.Login("pw", "alice", kSession), 0);
  ASSERT_TRUE(adapter_.LoggedIn());
  LogRecorder::Clear();

  EXPECT_EQ(adapter_.Logout(kSession), 0);
  EXPECT_FALSE(adapter_.LoggedIn());
  EXPECT_EQ(LogRecorder::Lines(), Traces("OESV4_Logout", kOnceTraces));

  LogRecorder::Clear();
  EXPECT_EQ(adapter_.Logout(kSession), 9);
  // A failure writes "failed" at level 1 where "end" would stand, then fetches the error text. The
  // message length is 0, so only the first pair of GetErrMessage traces appears before the level 0
  // error line.
  EXPECT_EQ(LogRecorder::Lines(),
            (std::vector<Line>{{2, "OESV4_Logout begin"},
                               {1, "OESV4_Logout failed"},
                               {2, "OESV4_GetErrMessage first begin"},
                               {2, "OESV4_GetErrMessage first end"},
                               {0, ErrorLine("OESV4_Logout", 9,
                                             "OESV4_GetErrMessage Return Message Is Empty.")}}));
}

// ---- Login ----

TEST_F(OESV4PluginTest, LoginAnswersARequestForTheUserName) {
  // The first login answers 512, the adapter's cue to ask which parameters are wanted. The second
  // answers 0 once the user name has been set.
  Load(R"({"OESV4_Login": {"results": [512, 0]},
           "OESV4_GetParamNameList": {"outputs": ["usr.UserName"]}})");

  // The caller makes one Login() call; the adapter runs the whole exchange within it: login, name
  // list in two steps, set parameter, login again with the same password.
  EXPECT_EQ(adapter_.Login("secret", "alice", kSession), 0);

  EXPECT_TRUE(adapter_.LoggedIn());
  // The JSON library's default writer: a tab-indented object on three lines.
  EXPECT_EQ(
      Calls(),
      (std::vector<std::string>{
          R"(OESV4_Login(5, "secret"))",
          "OESV4_GetParamNameList(5, out(null,0))",
          "OESV4_GetParamNameList(5, out(buf,12))",
          R"(OESV4_SetExtendParam(5, "usr.UserName", "{\x0a\x09\x22usr.UserName\x22 : \x22alice\x22\x0a}"))",
          R"(OESV4_Login(5, "secret"))",
      }));
  // One begin and end pair encloses the whole exchange, although the provider's login was called
  // twice. Setting the parameter leaves no line.
  EXPECT_EQ(LogRecorder::Lines(), Concat(Concat({{2, "OESV4_Login begin"}},
                                                Traces("OESV4_GetParamNameList", kQueryTraces)),
                                         {{2, "OESV4_Login end"}}));
}

TEST_F(OESV4PluginTest, LoginRetryOutcomes) {
  struct Case {
    const char* what;
    std::string script;
    int32_t result;
    std::vector<std::string> exports_called;  // in order, GetErrMessage included
    bool logged_in;
    bool login_failed_line;  // level 1 "OESV4_Login failed"
  };
  const std::string names = "OESV4_GetParamNameList";
  const Case cases[] = {
      {"accepted at once", R"({})", 0, {"OESV4_Login"}, true, false},
      {"refused at once",
       R"({"OESV4_Login": {"results": [7]}})",
       7,
       {"OESV4_Login", "OESV4_GetErrMessage"},
       false,
       true},
      {"a list that only begins with the user name sets nothing",
       R"({"OESV4_Login": {"results": [512, 0]},
           "OESV4_GetParamNameList": {"outputs": ["usr.UserName\u0000usr.Phone"]}})",
       0,
       {"OESV4_Login", names, names, "OESV4_Login"},
       true,
       false},
      {"another parameter sets nothing and the second answer decides",
       R"({"OESV4_Login": {"results": [512, 3]},
           "OESV4_GetParamNameList": {"outputs": ["usr.UserNameX"]}})",
       3,
       {"OESV4_Login", names, names, "OESV4_Login", "OESV4_GetErrMessage"},
       false,
       true},
      {"a second 512 is handed back",
       R"({"OESV4_Login": {"results": [512]},
           "OESV4_GetParamNameList": {"outputs": ["usr.UserName"]}})",
       512,
       {"OESV4_Login", names, names, "OESV4_SetExtendParam", "OESV4_Login", "OESV4_GetErrMessage"},
       false,
       true},
      {"the name list fails",
       R"({"OESV4_Login": {"results": [512]}, "OESV4_GetParamNameList": {"results": [9]}})",
       9,
       {"OESV4_Login", names, "OESV4_GetErrMessage"},
       false,
       false},
      {"setting the user name fails",
       R"({"OESV4_Login": {"results": [512]},
           "OESV4_GetParamNameList": {"outputs": ["usr.UserName"]},
           "OESV4_SetExtendParam": {"results": [11]}})",
       11,
       {"OESV4_Login", names, names, "OESV4_SetExtendParam", "OESV4_GetErrMessage"},
       false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CRF_OESV4Plugin adapter;
    adapter.SetLogCallback(&LogRecorder::Callback);
    adapter.SetOESPath(OESV4TestProvider::Path());
    OESV4TestProvider provider(OESV4TestProvider::Path());
    ASSERT_TRUE(provider.Script(c.script));
    ASSERT_TRUE(adapter.Load(OpenedLibrary(adapter.OESPath())));
    provider.TakeRecord();
    LogRecorder::Clear();

    EXPECT_EQ(adapter.Login("pw", "alice", kSession), c.result);

    std::vector<std::string> exports_called;
    for (const std::string& call : provider.TakeRecord()) {
      exports_called.push_back(call.substr(0, call.find('(')));
    }
    EXPECT_EQ(exports_called, c.exports_called);
    EXPECT_EQ(adapter.LoggedIn(), c.logged_in);
    EXPECT_EQ(std::count(LogRecorder::Lines().begin(), LogRecorder::Lines().end(),
                         Line{1, "OESV4_Login failed"}),
              c.login_failed_line ? 1 : 0);
  }
}

// ---- Outputs of one text ----

TEST_F(OESV4PluginTest, WithoutADateTimeExportTheLocalClockAnswers) {
  // The bare variant has no OESV4_GetDateTime, so the adapter can't ask the provider. It still
  // returns 0 and logs a warning at level 1 rather than an error.
  Load("{}", OESV4TestProvider::kBare);
  std::string date_time = kUntouched;

  EXPECT_EQ(adapter_.GetSignDateTime(kSession, &date_time), 0);

  EXPECT_THAT(LogRecorder::Lines(),
              ElementsAre(Line{1,
                               "OESV4_GetDateTime is NULL,but we suppose the oesapi is new "
                               "without OES_GetDateTime"}));
  // 10 characters for the date, a space and 8 for the time.
  ASSERT_EQ(date_time.size(), 19u);
  EXPECT_TRUE(std::regex_match(
      date_time, std::regex(R"([0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2})")))
      << date_time;
  // It is the local time of now (within a generous minute).
  std::tm parsed{};
  std::istringstream(date_time) >> std::get_time(&parsed, "%Y/%m/%d %H:%M:%S");
  // -1 makes mktime() work out for itself whether daylight saving time applies. The 0 left by the
  // initialisation would mean that it doesn't, and the result would be an hour off in summer.
  parsed.tm_isdst = -1;
  EXPECT_LT(std::fabs(std::difftime(std::time(nullptr), std::mktime(&parsed))), 60.0);
}

// ---- Outputs of several texts ----

TEST_F(OESV4PluginTest, SignatureRecordsReceiveEveryOutputInTheExportsOrder) {
  using Field = std::string SignatureInfo::*;
  // Describes one export by its outputs, given as pointers to members of SignatureInfo, so that
  // the same loop can build the script, predict the record and check the fields for all three
  // exports.
  struct Case {
    const char* export_name;
    std::function<int32_t(CRF_OESV4Plugin&, SignatureInfo*)> run;
    std::string inputs;          // the record's arguments before the outputs
    std::vector<Field> outputs;  // the fields in the export's order
    // The fields whose text the adapter tests for UTF-8. A failed test is logged but neither
    // changes the value nor fails the call.
    std::vector<Field> utf8_checked;
    bool sets_seal_id;  // SealID becomes the seal id given
  };
  using S = SignatureInfo;
  // The order of the fields is the point here. CreateDate, for example, comes before ValidStart
  // and ValidEnd in the seal query but after them in the signature query. GetSignInfo reports no
  // invalid UTF-8 at all, while the other two check some of their fields.
  const Case cases[] = {
      {"OESV4_GetSealInfoById",
       [](CRF_OESV4Plugin& a, SignatureInfo* info) {
         // Of the three texts only the seal id may reach the provider; the record's inputs would
         // show either of the others.
         return a.GetSealInfo(kSession, "not passed", "not passed", "seal-1", info);
       },
       R"(5, "seal-1")",
       {&S::Version, &S::VenderID, &S::SealType, &S::SealName, &S::SealSignCertList, &S::CreateDate,
        &S::ValidStart, &S::ValidEnd, &S::SealSignCert, &S::SealSignMethod, &S::SealSignature},
       {&S::Version, &S::VenderID, &S::SealType, &S::SealName, &S::CreateDate, &S::ValidStart,
        &S::ValidEnd, &S::SealSignMethod},
       true},
      {"OESV4_GetSignInfo",
       [](CRF_OESV4Plugin& a, SignatureInfo* info) {
         return a.GetSignInfo(kSession, "sig\0"s, info);
       },
       R"(5, "sig\x00")",
       {&S::SignVersion, &S::SealID, &S::Version, &S::VenderID, &S::SealType, &S::SealName,
        &S::SealSignCertList, &S::ValidStart, &S::ValidEnd, &S::CreateDate, &S::SealSignCert,
        &S::SealSignMethod, &S::SealSignature, &S::SignTime, &S::DigestValue, &S::DocProperty,
        &S::SignCert, &S::SignMethod, &S::SignValue},
       {},
       false},
      {"OESV4_GetRawSignInfo",
       [](CRF_OESV4Plugin& a, SignatureInfo* info) {
         return a.GetRawSignInfo(kSession, "raw", info);
       },
       R"(5, "raw")",
       {&S::SignVersion, &S::SignTime, &S::DigestValue, &S::DocProperty, &S::SignCert,
        &S::SignMethod, &S::SignValue},
       {&S::SignVersion, &S::SignTime, &S::SignMethod},
       false},
  };
  Load("{}");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.export_name);
    // Output i is the byte 0xff (never valid UTF-8 alone) and the i-th letter.
    auto value = [](size_t i) { return std::string("\xff") + static_cast<char>('a' + i); };
    // Builds the script's answers and the expected length query side by side, one entry for each
    // output, so the two can't drift apart when a field is added to a case.
    std::string answers;
    std::string first_call = std::string(c.export_name) + "(" + c.inputs;
    for (size_t i = 0; i < c.outputs.size(); ++i) {
      answers += (i == 0 ? "" : ", ") + ("{\"hex\": \"" + Hex(value(i)) + "\"}");
      first_call += ", out(null,0)";
    }
    first_call += ")";
    Script("{\"" + std::string(c.export_name) + "\": {\"outputs\": [" + answers + "]}}");
    // Every field of the record begins with the marker text kUntouched, which tells a field that
    // was never written from one that was set to empty.
    Outputs outputs;

    EXPECT_EQ(c.run(adapter_, &outputs.info), 0);

    std::vector<Line> utf8_reports;
    // Each output has a letter of its own, so two fields written in the wrong order fail here. The
    // reports are gathered in output order, which is also the order expected in the log.
    for (size_t i = 0; i < c.outputs.size(); ++i) {
      EXPECT_EQ(outputs.info.*c.outputs[i], value(i)) << "output " << i;
      if (std::find(c.utf8_checked.begin(), c.utf8_checked.end(), c.outputs[i]) !=
          c.utf8_checked.end()) {
        utf8_reports.push_back({0, NotUtf8Line(value(i))});
      }
    }
    // Goes over the fields that the export doesn't deliver: they must keep the marker. SealID is
    // the exception for the seal query, where the adapter fills in the id it was asked for.
    for (Field field : kInfoFields) {
      const bool written = std::find(c.outputs.begin(), c.outputs.end(), field) != c.outputs.end();
      if (field == &S::SealID && c.sets_seal_id) {
        EXPECT_EQ(outputs.info.SealID, "seal-1");
      } else if (!written) {
        EXPECT_EQ(outputs.info.*field, kUntouched);
      }
    }
    // Only the level 0 lines are compared. They must be the UTF-8 reports and nothing else, so
    // this also rules out an error line.
    std::vector<Line> level0;
    for (const Line& line : LogRecorder::Lines()) {
      if (line.level == 0) level0.push_back(line);
    }
    EXPECT_EQ(level0, utf8_reports);
    // 2 is the length of each output, the byte 0xff and one letter, and so the length of every
    // buffer in the second call.
    EXPECT_THAT(Calls(), ElementsAre(first_call, SecondCall(first_call, 2)));
  }
}

TEST_F(OESV4PluginTest, TimeStampInfoDeliversItsThreeTexts) {
  // Three outputs of different lengths, 7, 19 and 3 bytes. A length handed to the wrong buffer
  // would therefore show in the record of the second call.
  Load(R"({"OESV4_GetTimeStampInfo": {"outputs": ["dig\u0000est", "2024/01/02 03:04:05",
                                                   {"hex": "3082ff"}]}})");
  std::string digest = kUntouched, sign_time = kUntouched, sign_cert = kUntouched;

  EXPECT_EQ(adapter_.GetTimeStampInfo(kSession, "t\0s"s, &digest, &sign_time, &sign_cert), 0);

  EXPECT_EQ(digest, "dig\0est"s);
  EXPECT_EQ(sign_time, "2024/01/02 03:04:05");
  EXPECT_EQ(sign_cert, "\x30\x82\xff");
  EXPECT_THAT(
      Calls(),
      ElementsAre(R"(OESV4_GetTimeStampInfo(5, "t\x00s", out(null,0), out(null,0), out(null,0)))",
                  R"(OESV4_GetTimeStampInfo(5, "t\x00s", out(buf,7), out(buf,19), out(buf,3)))"));
  EXPECT_EQ(LogRecorder::Lines(), Traces("OESV4_GetTimeStampInfo", kQueryTraces));
}

// ---- Lists ----

TEST_F(OESV4PluginTest, SealListsAreSplitTracedAndReported) {
  // The answer starts with a zero byte, has two in a row in the middle and one at the end, 14
  // bytes in all. Empty pieces between zero bytes are dropped, so two names remain.
  Load(R"({"OESV4_GetSealList": {"outputs": [{"hex": "007365616c2d310000736561ff00"}]}})");
  // The list isn't empty to begin with, which shows that the adapter appends and leaves the
  // existing entries alone.
  std::vector<std::string> seals = {"earlier"};

  EXPECT_EQ(adapter_.GetSealList(kSession, &seals), 0);

  EXPECT_THAT(seals, ElementsAre("earlier", "seal-1", "sea\xff"));
  // The items are traced one by one between the brackets. One that isn't valid UTF-8 is reported
  // at level 0 just before its own trace line and is still delivered unchanged.
  EXPECT_EQ(LogRecorder::Lines(),
            Concat(Traces("OESV4_GetSealList", kQueryTraces), {{2, "sealList: ["},
                                                               {2, "seal-1"},
                                                               {0, NotUtf8Line("sea\xff")},
                                                               {2, "sea\xff"},
                                                               {2, "]"}}));
  EXPECT_THAT(Calls(), ElementsAre("OESV4_GetSealList(5, out(null,0))",
                                   "OESV4_GetSealList(5, out(buf,14))"));
}

TEST_F(OESV4PluginTest, CertificateListsAreSplitAndReportedWithoutItemTraces) {
  Load(R"({"OESV4_GetCertList": {"outputs": [{"hex": "6365727431ff00636572743200"}]}})");
  std::vector<std::string> certs;

  EXPECT_EQ(adapter_.GetCertList(kSession, &certs), 0);

  EXPECT_THAT(certs, ElementsAre("cert1\xff", "cert2"));
  // Certificates are split like seals, but the items are not traced; the one extra line is the
  // report on the entry that isn't valid UTF-8.
  EXPECT_EQ(LogRecorder::Lines(),
            Concat(Traces("OESV4_GetCertList", kQueryTraces), {{0, NotUtf8Line("cert1\xff")}}));
}

// ---- Certificate checks ----

TEST_F(OESV4PluginTest, CertChainOutputIsWrittenWhateverTheResult) {
  struct Case {
    std::string sign_cert;
    std::string sign_time;
    bool online;
    std::string arguments;  // the record's arguments before the output
    std::string flag;       // and after it
  };
  // An empty certificate or time is passed as null, and the online flag follows the output as 1 or
  // 0.
  const Case cases[] = {
      {"cert", "", true, R"(5, "cert", null)", "1"},
      {"", "2024", false, R"(5, null, "2024")", "0"},
  };
  // Both calls fail, and still the output has to arrive. The 3 of the length query is passed over
  // and the 8 of the second call is returned. In the second case both calls answer 8, as the last
  // scripted result goes on applying.
  Load(R"({"OESV4_VerifyCertChains": {"results": [3, 8], "outputs": ["auth\u0000cert"]}})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    LogRecorder::Clear();
    std::string auth_cert = kUntouched;

    EXPECT_EQ(adapter_.VerifyCertChains(kSession, c.sign_cert, c.sign_time, c.online, &auth_cert),
              8);

    EXPECT_EQ(auth_cert, "auth\0cert"s);
    // No error-text call: the provider sees only the two calls.
    const std::string first_call =
        "OESV4_VerifyCertChains(" + c.arguments + ", out(null,0), " + c.flag + ")";
    // 9 is the length of "auth", the zero byte and "cert". A further call for an error text would
    // make this list longer and fail the match.
    EXPECT_THAT(Calls(), ElementsAre(first_call, SecondCall(first_call, 9)));
    EXPECT_EQ(LogRecorder::Lines(), Traces("OESV4_VerifyCertChains", kQueryTraces));
  }
}

TEST_F(OESV4PluginTest, CertRevocationOutputsWithABufferAreWrittenWhateverTheResult) {
  // The second call fails with 4, and the middle output reports a length of 0, so the test covers
  // both rules at once: outputs with a buffer are written despite the failure, one without a
  // buffer is left alone.
  Load(R"({"OESV4_VerifyCertCRL": {"results": [0, 4], "outputs": ["auth", "", "n\u0000xt"]}})");
  std::string auth_cert = kUntouched, last_update = kUntouched, next_update = kUntouched;

  EXPECT_EQ(adapter_.VerifyCertCRL(kSession, "", "time", &auth_cert, &last_update, &next_update),
            4);

  EXPECT_EQ(auth_cert, "auth");
  EXPECT_EQ(last_update, kUntouched);  // length 0: no buffer, nothing written
  EXPECT_EQ(next_update, "n\0xt"s);
  // The output of length 0 is passed as null in the second call as well, between two outputs that
  // do have buffers of 4 bytes.
  EXPECT_THAT(
      Calls(),
      ElementsAre(R"(OESV4_VerifyCertCRL(5, null, "time", out(null,0), out(null,0), out(null,0)))",
                  R"(OESV4_VerifyCertCRL(5, null, "time", out(buf,4), out(null,0), out(buf,4)))"));
  EXPECT_EQ(LogRecorder::Lines(), Traces("OESV4_VerifyCertCRL", kQueryTraces));
}

// ---- Images ----

TEST_F(OESV4PluginTest, ImagesGetDefaultRenderParametersOnlyWhenTheCallerGivesNone) {
  // The default parameters as the recorder shows them: \x0a is the line break, \x09 the tab and
  // \x22 the quotation mark of the JSON text.
  const std::string json_flag_0 = R"("{\x0a\x09\x22RenderFlag\x22 : 0\x0a}")";
  const std::string json_flag_3 = R"("{\x0a\x09\x22RenderFlag\x22 : 3\x0a}")";
  struct Case {
    const char* what;
    bool seal_image;  // GetSealImage, else GetSignImage
    int32_t flag;
    const char* params;  // null: absent
    std::string passed;
  };
  // The two methods differ. GetSealImage supplies defaults only for flag 0 and passes null for
  // flag 3, whereas GetSignImage supplies them for both and writes the flag into them. Parameters
  // count as given when the pointer isn't null, so an empty text is passed on as it is and not
  // replaced.
  const Case cases[] = {
      {"seal image, flag 0, none given", true, 0, nullptr, json_flag_0},
      {"seal image, flag 3, none given", true, 3, nullptr, "null"},
      {"seal image, flag 0, given", true, 0, "{}", R"("{}")"},
      {"seal image, flag 0, given empty", true, 0, "", R"("")"},
      {"sign image, flag 0, none given", false, 0, nullptr, json_flag_0},
      {"sign image, flag 3, none given", false, 3, nullptr, json_flag_3},
      {"sign image, flag 3, given", false, 3, "{}", R"("{}")"},
  };
  Load(R"({"OESV4_GetSealImage": {"outputs": ["img", "PNG"]},
           "OESV4_GetSignImage": {"outputs": ["img", "PNG"]}})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OwnedBuffer image, type;
    int image_length = 0, type_length = 0;
    int32_t width = 0, height = 0;
    const auto* params = reinterpret_cast<const unsigned char*>(c.params);
    // strlen() must not be called on a null pointer, so an absent parameter gets the length 0
    // here.
    const int params_length = c.params == nullptr ? 0 : static_cast<int>(strlen(c.params));

    const int32_t result =
        c.seal_image
            ? adapter_.GetSealImage(kSession, Data("seal"), 4, params, params_length, c.flag,
                                    &image, &image_length, &type, &type_length, &width, &height)
            : adapter_.GetSignImage(kSession, Data("sig"), 3, params, params_length, c.flag, &image,
                                    &image_length, &type, &type_length, &width, &height);

    EXPECT_EQ(result, 0);
    const std::string first_call = std::string(c.seal_image ? R"(OESV4_GetSealImage(5, "seal", )"
                                                            : R"(OESV4_GetSignImage(5, "sig", )") +
                                   c.passed + ", out(null,0), out(null,0), &, &)";
    // "img" and "PNG" are both 3 bytes long, which lets one length stand for both buffers of the
    // second call.
    EXPECT_THAT(Calls(), ElementsAre(first_call, SecondCall(first_call, 3)));
  }
}

TEST_F(OESV4PluginTest, SealImageHandsOverBothBuffersAndTheSize) {
  Load(R"({"OESV4_GetSealImage": {"outputs": ["im\u0000age", "PNG"], "values": [640, 480]}})");
  OwnedBuffer image, type;
  int image_length = 0, type_length = 0;
  int32_t width = 0, height = 0;

  EXPECT_EQ(adapter_.GetSealImage(kSession, Data("seal"), 4, nullptr, 0, 0, &image, &image_length,
                                  &type, &type_length, &width, &height),
            0);

  // The buffers are read below, so the test has to stop here if either is missing.
  ASSERT_NE(image, nullptr);
  ASSERT_NE(type, nullptr);
  // Reads one byte more than the reported length: the adapter ends both buffers with a zero byte
  // that it doesn't count. The image has 6 bytes including the zero byte in its middle, so the
  // comparison covers 7.
  EXPECT_EQ(Bytes(image, image_length + 1), "im\0age\0"s);
  EXPECT_EQ(Bytes(type, type_length + 1), "PNG\0"s);
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 480);
  EXPECT_EQ(LogRecorder::Lines(), Traces("OESV4_GetSealImage", kQueryTraces));
}

TEST_F(OESV4PluginTest, SignImageNamesTheTypeWhenTheProviderGivesNone) {
  // The eight-byte PNG signature and two zero bytes. The s suffix is needed, or the value would
  // lose the zero bytes at its end.
  const std::string png = "\x89PNG\r\n\x1a\n\0\0"s;
  struct Case {
    const char* what;
    std::string image;
    std::string type_answer;  // script answer for the type output
    std::string type;         // what the caller receives
    bool detected;
  };
  // The adapter looks at the image itself when the type text is empty, whether its length is 0 or
  // it consists of zero bytes. If it doesn't recognise the image, the type stays empty and the
  // call succeeds all the same.
  const Case cases[] = {
      {"type given", png, R"("JPG")", "JPG", false},
      {"type of length 0", png, R"("")", "PNG", true},
      {"type text empty but length 2", png, R"("\u0000\u0000")", "PNG", true},
      {"nothing recognisable", "plain", R"("")", "", true},
  };
  Load("{}");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Script(R"({"OESV4_GetSignImage": {"outputs": [{"hex": ")" + Hex(c.image) + "\"}, " +
           c.type_answer + R"(], "values": [64, 48]}})");
    OwnedBuffer image, type;
    int image_length = 0, type_length = 0;
    int32_t width = 0, height = 0;

    EXPECT_EQ(adapter_.GetSignImage(kSession, Data("sig"), 3, Data("{}"), 2, 1, &image,
                                    &image_length, &type, &type_length, &width, &height),
              0);

    ASSERT_NE(image, nullptr);
    // Holds for the unrecognised image too: the caller gets a buffer with just the terminator, not
    // null.
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(Bytes(image, image_length + 1), c.image + '\0');
    EXPECT_EQ(Bytes(type, type_length + 1), c.type + '\0');
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 48);
    // The warning and the result of the detection come after the query traces. They are also
    // written when nothing was recognised, in which case the second line ends after the colon and
    // the space.
    const std::vector<Line> detection = {{1, "OESV4_GetSignImage SignImageType Is Empty"},
                                         {2, "OESV4_GetSignImage SignImageType Is: " + c.type}};
    EXPECT_EQ(LogRecorder::Lines(), Concat(Traces("OESV4_GetSignImage", kQueryTraces),
                                           c.detected ? detection : std::vector<Line>{}));
  }
}

TEST_F(OESV4PluginTest, FailedImageCallsLeaveNoBuffersBehind) {
  // The length query succeeds and the data query fails, so the failure comes after the lengths are
  // known.
  Load(R"({"OESV4_GetSealImage": {"results": [0, 7], "outputs": ["img", "PNG"]},
           "OESV4_GetSignImage": {"results": [0, 7], "outputs": ["img", "PNG"]}})");
  for (const bool seal_image : {true, false}) {
    SCOPED_TRACE(seal_image ? "GetSealImage" : "GetSignImage");
    // Both start with a buffer, as a pointer that was null from the beginning couldn't show
    // whether the adapter released anything.
    OwnedBuffer image = std::make_unique<unsigned char[]>(1);
    OwnedBuffer type = std::make_unique<unsigned char[]>(1);
    int image_length = 0, type_length = 0;
    int32_t width = 0, height = 0;

    const int32_t result =
        seal_image ? adapter_.GetSealImage(kSession, Data("seal"), 4, nullptr, 0, 0, &image,
                                           &image_length, &type, &type_length, &width, &height)
                   : adapter_.GetSignImage(kSession, Data("sig"), 3, nullptr, 0, 0, &image,
                                           &image_length, &type, &type_length, &width, &height);

    EXPECT_EQ(result, 7);
    EXPECT_EQ(type, nullptr);
    // GetSignImage keeps its image in a buffer of its own until it succeeds.
    EXPECT_EQ(image == nullptr, seal_image);
  }
}

TEST_F(OESV4PluginTest, SealImageByIdTracesTheSealAndFillsTheRecord) {
  // Both outputs contain a zero byte, but they are treated differently: the image keeps all 4
  // bytes, the type ends at its zero byte although 8 bytes were reported.
  Load(R"({"OESV4_GetSealImageById": {"outputs": ["im\u0000g", "PNG\u0000junk"],
                                       "values": [10, 20]}})");
  SealImage image;

  EXPECT_EQ(adapter_.GetSealImageById(kSession, "seal-1", 3, &image), 0);

  EXPECT_EQ(image.SealPictureData, "im\0g"s);
  EXPECT_EQ(image.SealPictureType, "PNG");  // up to its first zero byte
  EXPECT_EQ(image.SealPictureWidth, 10);
  EXPECT_EQ(image.SealPictureHeight, 20);
  // The seal id is traced between the begin and the end of the first call, so the usual set of
  // query traces is spelled out in two parts here.
  EXPECT_EQ(
      LogRecorder::Lines(),
      Concat({{2, "OESV4_GetSealImageById first begin"}, {2, "sealID is seal-1"}},
             Traces("OESV4_GetSealImageById", {" first end", " second begin", " second end"})));
  EXPECT_THAT(Calls(),
              ElementsAre(R"(OESV4_GetSealImageById(5, "seal-1", out(null,0), out(null,0), &, &))",
                          R"(OESV4_GetSealImageById(5, "seal-1", out(buf,4), out(buf,8), &, &))"));
}

// ---- Error texts and digest capability ----

TEST_F(OESV4PluginTest, ErrorMessagesAreFetchedTestedAndLogged) {
  // Pairs the provider's answer with the text that GetErrMessage() returns and the lines it
  // writes.
  struct Case {
    const char* what;
    std::string answer;  // the script's answer for the message output
    std::string message;
    std::vector<Line> lines;
  };
  const std::string function = "OESV4_Sign";
  // A length of 0 ends the query after its first call, and a fixed text takes the place of the
  // message. The bytes c3 28 are invalid UTF-8 because c3 must be followed by a continuation byte
  // and 28 isn't one; that is reported first, and the message is still logged and returned
  // unchanged.
  const Case cases[] = {
      {"a message", R"("bad thing")", "bad thing",
       Concat(Traces("OESV4_GetErrMessage", kQueryTraces),
              {{0, ErrorLine(function, 7, "bad thing")}})},
      {"no message", R"("")", "OESV4_GetErrMessage Return Message Is Empty.",
       Concat(Traces("OESV4_GetErrMessage", {" first begin", " first end"}),
              {{0, ErrorLine(function, 7, "OESV4_GetErrMessage Return Message Is Empty.")}})},
      {"invalid UTF-8", R"({"hex": "c328"})", "\xc3\x28",
       Concat(Traces("OESV4_GetErrMessage", kQueryTraces),
              {{0, NotUtf8Line("\xc3\x28")}, {0, ErrorLine(function, 7, "\xc3\x28")}})},
  };
  Load("{}");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both results are ignored.
    Script(R"({"OESV4_GetErrMessage": {"results": [3, 4], "outputs": [)" + c.answer + "]}}");

    EXPECT_EQ(adapter_.GetErrMessage(7, function, kSession), c.message);

    EXPECT_EQ(LogRecorder::Lines(), c.lines);
    // Only the first call is compared, since whether a second one follows depends on the case. The
    // session comes before the error code in the export, the reverse of the adapter's own order.
    EXPECT_EQ(Calls().front(), "OESV4_GetErrMessage(5, 7, out(null,0))");
  }
}

TEST_F(OESV4PluginTest, ErrorMessageWithoutItsExportGivesAFixedText) {
  Load("{}", OESV4TestProvider::kBare);

  // The returned text and the logged one are worded differently. No error line with the code
  // follows, which is also why a load that fails before the exports are resolved logs only
  // "OESV4_GetErrMessage is NULL".
  EXPECT_EQ(adapter_.GetErrMessage(7, "", kSession), "OESV4_GetErrMessage FunPtr Is NULL");

  EXPECT_THAT(LogRecorder::Lines(), ElementsAre(Line{0, "OESV4_GetErrMessage is NULL"}));
}

TEST_F(OESV4PluginTest, DigestInitCapabilityFollowsItsExport) {
  Load("{}");
  EXPECT_TRUE(adapter_.HasDigestInit());
  EXPECT_THAT(LogRecorder::Lines(), ElementsAre(Line{2, "Dll_OESV4_Digest_InitType is TRUE"}));

  CRF_OESV4Plugin bare;
  bare.SetLogCallback(&LogRecorder::Callback);
  bare.SetOESPath(OESV4TestProvider::Path(OESV4TestProvider::kBare));
  ASSERT_TRUE(bare.Load(OpenedLibrary(bare.OESPath())));
  LogRecorder::Clear();
  EXPECT_FALSE(bare.HasDigestInit());
  EXPECT_THAT(LogRecorder::Lines(), ElementsAre(Line{1, "Dll_OESV4_Digest_InitType is NULL"}));
}

}  // namespace
