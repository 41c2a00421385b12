// The plugin administration methods: the plugin list and details, adding and
// closing a plugin, HasFunc, GetErrorMessage and ShutDownServer.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/fake_plugin.h"
#include "tests/file_access.h"
#include "tests/handler_test_support.h"

namespace handler_test {
namespace {

// Calls each administration handler by name and compares the whole Outcome: the reply members, the
// progress lines on stdout and the log lines. Providers are fakes entered in registry_ by AddFake,
// and a fake's recorded calls show what the handler asked of it. Tests that change the provider
// list read it back with PluginsJson, which is itself a GetOESPlugins call. Setting
// handed_registry_ to nullptr leads to the replies given when there is no registry to work on.
class AdminHandlerTest : public HandlerTest {
 protected:
  // The one unnamed stream of a GetOESPlugins reply.
  std::string PluginsJson() {
    const Outcome outcome = Call("GetOESPlugins", {});
    EXPECT_EQ(outcome.reply.size(), 1u);
    // EXPECT_EQ records a failure but carries on, so this return keeps the indexing below off an
    // empty reply. ASSERT_EQ cannot be used here because it needs a function returning void.
    if (outcome.reply.size() != 1) return "";
    EXPECT_EQ(outcome.reply[0].key, "");
    EXPECT_EQ(outcome.reply[0].kind, 's');
    return outcome.reply[0].value;
  }
};

// The names sort to A, Default, Tavelo_OES, Z at positions 0 to 3, whatever order they were
// entered in. Leaving out Tavelo_OES does not close the gap: key 2 is missing and Z keeps 3.
TEST_F(AdminHandlerTest, GetOESPluginsNumbersNamesByPositionAndSkipsTavelo) {
  for (const char* name : {"Z", "Tavelo_OES", "A"}) AddFake(name);
  const Outcome outcome = Call("GetOESPlugins", {});
  const std::string expected =
      SignWrapper::MapToJsonText({{"0", "A"}, {"1", "Default"}, {"3", "Z"}});
  EXPECT_EQ(outcome.reply, (std::vector<Member>{{"", 's', expected, {}}}));
  // The expected text comes from MapToJsonText itself, so this literal pins the spacing around the
  // colon independently.
  EXPECT_NE(expected.find("\"3\" : \"Z\""), std::string::npos) << expected;
  EXPECT_EQ(outcome.stdout_text, "OES_XmlRpcEngine::GetOESPlugins\n");
  // Every name is logged, the skipped one too.
  EXPECT_EQ(outcome.log,
            (std::vector<LogLine>{Info("A"), Info("Default"), Info("Tavelo_OES"), Info("Z")}));
}

// The keys are ordered as strings, so "10" comes between "1" and "2". N0 to N9 sort behind
// Default, which puts N0 at position 1, N1 at 2 and N9 at 10.
TEST_F(AdminHandlerTest, GetOESPluginsKeysSortAsTexts) {
  // "Default" and ten more: positions 0 to 10.
  for (int i = 0; i < 10; ++i) AddFake("N" + std::to_string(i));
  const std::string json = PluginsJson();
  const size_t one = json.find("\"1\" : \"N0\"");
  const size_t ten = json.find("\"10\" : \"N9\"");
  const size_t two = json.find("\"2\" : \"N1\"");
  // These must stop the test: npos is the largest size_t, so a missing "2" entry would otherwise
  // satisfy the last comparison.
  ASSERT_NE(one, std::string::npos) << json;
  ASSERT_NE(ten, std::string::npos) << json;
  ASSERT_NE(two, std::string::npos) << json;
  EXPECT_LT(one, ten);
  EXPECT_LT(ten, two);
}

TEST_F(AdminHandlerTest, GetOESPluginsChecksNamesForUtf8OnlyWhenSwitchedOn) {
  // 0x80 is a continuation byte without a lead byte, so it is invalid UTF-8. Strings compare bytes
  // as unsigned, which puts this name behind Default, at position 1.
  const std::string bad_name = "\x80";
  AddFake(bad_name);
  // -1 shows that any nonzero value switches the check on, not just 1.
  for (int32_t check : {0, 1, -1}) {
    SCOPED_TRACE(check);
    CheckUTF8 = check;
    const Outcome outcome = Call("GetOESPlugins", {});
    // The name stays in the reply either way.
    EXPECT_EQ(outcome.reply[0].value,
              SignWrapper::MapToJsonText({{"0", "Default"}, {"1", bad_name}}));
    std::vector<LogLine> log = {Info("Default"), Info(bad_name)};
    if (check != 0) log.push_back(Error(bad_name + " Is Not Valid UTF-8 String"));
    EXPECT_EQ(outcome.log, log);
  }
}

// Each provider becomes one JSON object in a list, ordered by name, with the version written as
// text. Unlike GetOESPlugins, this method includes Tavelo_OES and leaves out Default. A provider
// without texts still gets an empty Company.
TEST_F(AdminHandlerTest, GetOESInfoDescribesEveryProviderButDefault) {
  FakePlugin* a = AddFake("A", 4);
  a->SetOESPath("/plugins/a/liba.so");
  a->SetTexts("Company A", "1.0", "");
  FakePlugin* tavelo = AddFake("Tavelo_OES", 2);
  tavelo->SetOESPath("/plugins/t/libt.so");
  const Outcome outcome = Call("GetOESInfo", {});
  EXPECT_EQ(outcome.reply, (std::vector<Member>{List({
                               SignWrapper::MapToJsonText({{"Company", "Company A"},
                                                           {"OESName", "A"},
                                                           {"OESPath", "/plugins/a/liba.so"},
                                                           {"OESVersion", "4"}}),
                               SignWrapper::MapToJsonText({{"Company", ""},
                                                           {"OESName", "Tavelo_OES"},
                                                           {"OESPath", "/plugins/t/libt.so"},
                                                           {"OESVersion", "2"}}),
                           })}));
  EXPECT_EQ(outcome.stdout_text, "OES_XmlRpcEngine::GetOESInfo\n");
}

TEST_F(AdminHandlerTest, StartOESPluginOnlyListsATrustedFile) {
  const std::string path = scratch_.path() + "/lib.so";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the handler looks at it.
  std::ofstream(path) << "library";
  // Starting the same path twice succeeds both times, yet the path is listed once.
  for (int call = 0; call < 2; ++call) {
    SCOPED_TRACE(call);
    const Outcome outcome = Call("StartOESPlugin", {Text("OESPluginPath", path)});
    EXPECT_EQ(outcome.reply, (std::vector<Member>{Int("StatusCode", 0)}));
    EXPECT_EQ(outcome.stdout_text,
              "OES_XmlRpcEngine::StartOESPluginBegin\nOES_XmlRpcEngine::StartOESPluginEnd\n");
    EXPECT_EQ(outcome.log, (std::vector<LogLine>{Info("StartOESPlugin " + path)}));
  }
  // Listed once, not loaded yet.
  EXPECT_EQ(registry_->LibraryPaths(), (std::vector<std::string>{Slashed(path)}));
  // GetOESPlugins makes the registry try the listed files, so this comes after the look at
  // LibraryPaths. The file holds plain text and cannot be loaded, which leaves Default alone.
  EXPECT_EQ(PluginsJson(), SignWrapper::MapToJsonText({{"0", "Default"}}));
}

TEST_F(AdminHandlerTest, StartOESPluginRefusalsSayWhyAndLogThePathCutShort) {
  const std::string open_file = scratch_.path() + "/open.so";
  std::ofstream(open_file) << "library";
  // The text returned here serves as the expected refusal reason in the table below. An empty text
  // means there is no such reason to expect, so the test stops.
  const std::string writable = LetOthersWrite(open_file);
  ASSERT_NE(writable, "");
  // One slash and 16777216 letters, far over the 4096 byte limit. The reply gives the reason
  // without the path, and the log keeps the first 512 bytes followed by "...".
  const std::string huge = "/" + std::string(16 << 20, 'x');
  const struct {
    std::string path;
    bool enabled;
    std::string reason;
    std::string logged_path;
  } cases[] = {
      {scratch_.path() + "/missing.so", true, "no such file", scratch_.path() + "/missing.so"},
      {open_file, true, writable, open_file},
      {huge, true, "the path is longer than 4096 bytes", huge.substr(0, 512) + "..."},
      {open_file, false, "StartOESPlugin is turned off in TvRUVUrazar.conf", open_file},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    // Set in every round because the switch stays with the registry. The last case uses the file
    // others can write to, yet expects the turned-off reason, so the switch takes precedence over
    // the file's own fault.
    registry_->SetAddPluginPathEnabled(c.enabled);
    const Outcome outcome = Call("StartOESPlugin", {Text("OESPluginPath", c.path)});
    EXPECT_EQ(outcome.reply, Status(-1, c.reason));
    EXPECT_EQ(outcome.stdout_text,
              "OES_XmlRpcEngine::StartOESPluginBegin\nOES_XmlRpcEngine::StartOESPluginEnd\n");
    EXPECT_EQ(
        outcome.log,
        (std::vector<LogLine>{Warn("StartOESPlugin refused " + c.logged_path + ": " + c.reason)}));
  }
  EXPECT_TRUE(registry_->LibraryPaths().empty());
}

// The reply is the bare StatusCode, without the reason text that a refused path gets.
TEST_F(AdminHandlerTest, StartOESPluginWithoutARegistryReportsFailure) {
  handed_registry_ = nullptr;
  const Outcome outcome = Call("StartOESPlugin", {Text("OESPluginPath", "/lib.so")});
  EXPECT_EQ(outcome.reply, (std::vector<Member>{Int("StatusCode", -1)}));
}

TEST_F(AdminHandlerTest, CloseOESPluginUnloadsALoadedProvider) {
  // The journal lives in the test because the handler destroys the fake, after which its own
  // records can no longer be read.
  std::vector<std::string> journal;
  AddFake("Demo")->journal = &journal;
  const Outcome outcome = Call("CloseOESPlugin", {Text("OESName", "Demo")});
  EXPECT_EQ(outcome.reply, Status(0, ""));
  EXPECT_EQ(outcome.stdout_text, "");
  EXPECT_EQ(outcome.log, (std::vector<LogLine>{Info("UnLoad Demo")}));
  EXPECT_EQ(journal, (std::vector<std::string>{"destroyed Demo"}));
  EXPECT_EQ(PluginsJson(), SignWrapper::MapToJsonText({{"0", "Default"}}));
}

// Names match exactly: "default" and "demo" differ from loaded names in case alone and are still
// unknown. There is no fallback to the Default provider here, unlike in OpenSession.
TEST_F(AdminHandlerTest, CloseOESPluginOfAnUnknownNameRepliesMinusOneWithoutALogLine) {
  AddFake("Demo");
  for (const char* name : {"default", "demo", ""}) {
    SCOPED_TRACE(name);
    const Outcome outcome = Call("CloseOESPlugin", {Text("OESName", name)});
    EXPECT_EQ(outcome.reply, Status(-1, std::string("No Find OESName: ") + name));
    EXPECT_EQ(outcome.log, std::vector<LogLine>{});
  }
  EXPECT_EQ(PluginsJson(), SignWrapper::MapToJsonText({{"0", "Default"}, {"1", "Demo"}}));
}

// The reply has no members at all, not even a StatusCode, and the named provider is not called.
TEST_F(AdminHandlerTest, ShutDownServerDoesNothing) {
  FakePlugin* fake = AddFake("Demo");
  const Outcome outcome = Call("ShutDownServer", {Text("OESName", "Demo")});
  EXPECT_EQ(outcome.reply, std::vector<Member>{});
  EXPECT_EQ(outcome.stdout_text, "");
  EXPECT_EQ(outcome.log, std::vector<LogLine>{});
  EXPECT_TRUE(fake->calls.empty());
}

// The function name is the first unnamed text, wherever it stands among the named members, and
// later unnamed texts are ignored. Without one the provider is still asked, with an empty name.
// Naming Default gives false and leaves Demo untouched.
TEST_F(AdminHandlerTest, HasFuncAsksTheAdapterForTheFirstPositionalText) {
  FakePlugin* fake = AddFake("Demo");
  fake->exports = {"OESV4_Sign"};
  const struct {
    std::vector<Member> request;
    bool expected;
    std::vector<FakePlugin::Call> calls;
  } cases[] = {
      {{Positional("OESV4_Sign"), Text("OESName", "Demo")}, true, {{"HasFunc", {"OESV4_Sign"}}}},
      {{Text("OESName", "Demo"), Positional("OESV4_Sign"), Positional("Other")},
       true,
       {{"HasFunc", {"OESV4_Sign"}}}},
      {{Positional("OESV4_Verify"), Text("OESName", "Demo")},
       false,
       {{"HasFunc", {"OESV4_Verify"}}}},
      {{Text("OESName", "Demo")}, false, {{"HasFunc", {""}}}},
      {{Positional("OESV4_Sign"), Text("OESName", "Default")}, false, {}},
  };
  for (const auto& c : cases) {
    // The fake keeps adding to its calls, so each round starts from an empty record.
    fake->calls.clear();
    const Outcome outcome = Call("HasFunc", c.request);
    EXPECT_EQ(outcome.reply, std::vector<Member>{Bool(c.expected)});
    EXPECT_EQ(outcome.stdout_text, "OES_XmlRpcEngine::HasFunc\n");
    EXPECT_EQ(outcome.log, std::vector<LogLine>{});
    EXPECT_EQ(fake->calls, c.calls);
  }
}

// The reply looks the same as for a function the provider lacks; the log line alone tells the two
// apart.
TEST_F(AdminHandlerTest, HasFuncWithoutAnAdapterRepliesFalseAndLogs) {
  handed_registry_ = nullptr;
  const Outcome outcome = Call("HasFunc", {Positional("OESV4_Sign"), Text("OESName", "Demo")});
  EXPECT_EQ(outcome.reply, std::vector<Member>{Bool(false)});
  EXPECT_EQ(outcome.log, std::vector<LogLine>{Error("No Find OESName: Demo")});
}

// StatusCode is an input here: 42 goes to the provider together with an empty function name and
// session 9. The reply holds just the message, with no StatusCode of its own, and the session is
// logged at error level although nothing failed.
TEST_F(AdminHandlerTest, GetErrorMessageRepliesOnlyTheAdaptersMessage) {
  FakePlugin* fake = AddFake("Demo");
  fake->out.error_message = "what 42 means";
  const Outcome outcome = Call(
      "GetErrorMessage", {Text("OESName", "Demo"), Text("Session", "9"), Int("StatusCode", 42)});
  EXPECT_EQ(outcome.reply, std::vector<Member>{Text("StatusMsg", "what 42 means")});
  EXPECT_EQ(fake->calls, (std::vector<FakePlugin::Call>{{"GetErrMessage", {"42", "", "9"}}}));
  EXPECT_EQ(outcome.stdout_text, "");
  EXPECT_EQ(outcome.log, std::vector<LogLine>{Error("Session: 9")});
}

// The code 2 is not translated; the lookup failure takes the place of the message. The request has
// no Session, so no session line is logged.
TEST_F(AdminHandlerTest, GetErrorMessageWithoutAnAdapterRepliesTheNoFindMessage) {
  handed_registry_ = nullptr;
  const Outcome outcome = Call("GetErrorMessage", {Text("OESName", "Demo"), Int("StatusCode", 2)});
  EXPECT_EQ(outcome.reply, std::vector<Member>{Text("StatusMsg", "No Find OESName: Demo")});
  EXPECT_EQ(outcome.log, std::vector<LogLine>{Error("No Find OESName: Demo")});
}

// Each method keeps its reply shape without a registry: GetOESPlugins still sends one stream,
// holding the JSON text null and not an empty object, and GetOESInfo sends an empty list.
// CloseOESPlugin answers as it does for an unknown name.
TEST_F(AdminHandlerTest, PluginListsWithoutARegistryAreEmpty) {
  handed_registry_ = nullptr;
  EXPECT_EQ(Call("GetOESPlugins", {}).reply, (std::vector<Member>{{"", 's', "null", {}}}));
  EXPECT_EQ(Call("GetOESInfo", {}).reply, std::vector<Member>{List({})});
  EXPECT_EQ(Call("CloseOESPlugin", {Text("OESName", "Demo")}).reply,
            Status(-1, "No Find OESName: Demo"));
}

}  // namespace
}  // namespace handler_test
