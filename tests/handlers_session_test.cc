// Sessions and login: OpenSession's own steps, CloseSession's treatment of
// sessions 0 and 1, and a password that goes to the provider and nowhere else.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fake_plugin.h"
#include "tests/handler_test_support.h"

namespace handler_test {
namespace {

// Runs OpenSession, CloseSession and Login against a fake provider whose status and out values
// script its answers and whose calls record what reached it. OpenSession replies session 1 when
// the provider gives no usable number, and CloseSession in turn keeps 0 and 1 away from the
// provider. Login hands its credentials on, and the tests search stdout and the log for traces of
// them. Setting handed_registry_ to nullptr shows what is replied when no adapter can be found.
class SessionHandlerTest : public HandlerTest {};

// V2 and V4 providers are asked; the others get session 1 without a call. Session 1 also replaces
// the number when the provider fails or answers 0: with status 5 and number 1234 the reply is
// status 0 and session 1. A negative number is a real session and passes unchanged.
TEST_F(SessionHandlerTest, OpenSessionAsksOnlyGenerationsWithSessions) {
  const struct {
    std::string label;
    int32_t oes_version;
    int32_t provider_status;
    int32_t provider_session;
    std::vector<std::string> operations;
    std::string replied_session;
    std::vector<LogLine> log;
  } cases[] = {
      {"V4 gives a session",
       oes_version::kV4,
       0,
       1234,
       {"OpenSession"},
       "1234",
       {Error("[Demo] OpenSession: 1234")}},
      {"V2 gives a negative session",
       oes_version::kV2,
       0,
       -8,
       {"OpenSession"},
       "-8",
       {Error("[Demo] OpenSession: -8")}},
      {"V2 gives session 0",
       oes_version::kV2,
       0,
       0,
       {"OpenSession"},
       "1",
       {Warn("OpenSession return 0 but session is NULL"), Error("[Demo] OpenSession: 1")}},
      {"V4 fails",
       oes_version::kV4,
       5,
       1234,
       {"OpenSession"},
       "1",
       {Error("[Demo] OpenSession: 1")}},
      {"V4 answers 1",
       oes_version::kV4,
       1,
       1234,
       {"OpenSession"},
       "1",
       {Error("[Demo] OpenSession: 1")}},
      {"GJB is not asked", oes_version::kGJB, 0, 1234, {}, "1", {Error("[Demo] OpenSession: 1")}},
      {"OESAPI is not asked",
       oes_version::kAPI,
       0,
       1234,
       {},
       "1",
       {Error("[Demo] OpenSession: 1")}},
      {"no generation is not asked",
       oes_version::kNone,
       0,
       1234,
       {},
       "1",
       {Error("[Demo] OpenSession: 1")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Every case reuses the name Demo, so the previous provider has to go first. That also ends
    // the life of the previous fake, which is why the pointer is fetched anew in each round.
    registry_->UnLoadOESPlugin("Demo");
    FakePlugin* fake = AddFake("Demo", c.oes_version);
    fake->status = {{"OpenSession", c.provider_status}};
    fake->out.session = c.provider_session;
    // The request's own Session, 77, must have no effect on the reply or the log.
    const Outcome outcome = Call("OpenSession", {Text("OESName", "Demo"), Text("Session", "77")});
    // A provider failure is never replied.
    EXPECT_EQ(outcome.reply,
              Status(0, "") + std::vector<Member>{Text("Session", c.replied_session)});
    EXPECT_EQ(fake->Operations(), c.operations);
    EXPECT_EQ(outcome.stdout_text, "OES_XmlRpcEngine::OpenSession\n");
    EXPECT_EQ(outcome.log, c.log);
  }
}

// The fake records the value it finds in the session argument before answering 5, so "0" shows the
// handler cleared it.
TEST_F(SessionHandlerTest, OpenSessionHandsTheProviderAZeroedSession) {
  FakePlugin* fake = AddFake("Demo", 4);
  fake->out.session = 5;
  Call("OpenSession", {Text("OESName", "Demo")});
  EXPECT_EQ(fake->calls, (std::vector<FakePlugin::Call>{{"OpenSession", {"0"}}}));
}

// An unknown name falls back to the Default adapter and so succeeds, whereas a missing registry
// gives an error.
TEST_F(SessionHandlerTest, OpenSessionOfAnUnknownNameGetsTheDefaultAdaptersSessionOne) {
  const Outcome outcome = Call("OpenSession", {Text("OESName", "Nobody")});
  EXPECT_EQ(outcome.reply, Status(0, "") + std::vector<Member>{Text("Session", "1")});
}

// Session 0, not 1, marks the case without an adapter. The closing session line is still logged,
// after the lookup error.
TEST_F(SessionHandlerTest, OpenSessionWithoutAnAdapterRepliesSessionZero) {
  handed_registry_ = nullptr;
  const Outcome outcome = Call("OpenSession", {Text("OESName", "Demo")});
  EXPECT_EQ(outcome.reply,
            Status(-1, "No Find OESName: Demo") + std::vector<Member>{Text("Session", "0")});
  EXPECT_EQ(outcome.log,
            (std::vector<LogLine>{Error("No Find OESName: Demo"), Error("[Demo] OpenSession: 0")}));
}

TEST_F(SessionHandlerTest, CloseSessionIgnoresSessionsZeroAndOne) {
  FakePlugin* fake = AddFake("Demo");
  // If a call did get through, this failure would show in the reply as well as in the recorded
  // calls.
  fake->status = {{"CloseSession", 2}};
  const struct {
    std::vector<Member> session;
    std::vector<LogLine> session_log;
  } cases[] = {
      {{Text("Session", "1")}, {Error("Session: 1")}},
      {{Text("Session", "0")}, {Error("Session: 0")}},
      {{Text("Session", "abc")}, {Error("Session: 0")}},
      {{}, {}},
  };
  // Text that is not a number counts as session 0 and is logged as 0. A missing Session is ignored
  // in the same way but leaves no session line.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.session_log));
    fake->calls.clear();
    const Outcome outcome =
        Call("CloseSession", std::vector<Member>{Text("OESName", "Demo")} + c.session);
    EXPECT_EQ(outcome.reply, Status(0, ""));
    EXPECT_TRUE(fake->calls.empty());
    std::vector<LogLine> log = c.session_log;
    log.push_back(Error("Ignore CloseSession"));
    EXPECT_EQ(outcome.log, log);
  }
}

// Exactly 0 and 1 are held back, so -1 goes through, as V2 providers can hand out negative
// numbers. On status 3 the handler then asks GetErrMessage with that code, an empty function name
// and the same session.
TEST_F(SessionHandlerTest, CloseSessionForwardsEveryOtherSession) {
  FakePlugin* fake = AddFake("Demo");
  fake->out.error_message = "bad session";
  fake->status = {{"CloseSession", 3}};
  for (const char* session : {"-1", "2", "1234"}) {
    SCOPED_TRACE(session);
    fake->calls.clear();
    const Outcome outcome =
        Call("CloseSession", {Text("OESName", "Demo"), Text("Session", session)});
    EXPECT_EQ(fake->calls, (std::vector<FakePlugin::Call>{{"CloseSession", {session}},
                                                          {"GetErrMessage", {"3", "", session}}}));
    EXPECT_EQ(outcome.reply, Status(3, "bad session"));
  }
}

// The adapter is looked up before the session number is judged, so even session 1 gets the lookup
// error here.
TEST_F(SessionHandlerTest, CloseSessionWithoutAnAdapterIsNotIgnoredButMissing) {
  handed_registry_ = nullptr;
  const Outcome outcome = Call("CloseSession", {Text("OESName", "Demo"), Text("Session", "1")});
  EXPECT_EQ(outcome.reply, Status(-1, "No Find OESName: Demo"));
  EXPECT_EQ(outcome.log,
            (std::vector<LogLine>{Error("Session: 1"), Error("No Find OESName: Demo")}));
}

TEST_F(SessionHandlerTest, LoginWritesNeitherPasswordNorUserNameAnywhere) {
  // The registry's own messages go to the log too, as in the server.
  registry_->SetLogCallback(&LogSink);
  const std::string password = "Pa55-w0rd-never-logged";
  const std::string user = "user-never-logged";
  FakePlugin* fake = AddFake("Demo");
  fake->out.error_message = "login refused";
  // Success and two failure codes are tried, since a failure takes further steps that could also
  // write to the log.
  for (int32_t status : {0, 512, 7}) {
    SCOPED_TRACE(status);
    fake->calls.clear();
    fake->status = {{"Login", status}};
    const Outcome outcome = Call("Login", {Text("OESName", "Demo"), Text("Session", "4"),
                                           Text("usr.UserName", user), Text("PassWord", password)});
    // The provider takes the password before the user name, the reverse of their order in the
    // request. Just the first call is compared, because a failing login may be followed by a
    // question for the error text.
    EXPECT_EQ(fake->calls.at(0), (FakePlugin::Call{"Login", {password, user, "4"}}));
    EXPECT_EQ(outcome.stdout_text, "OES_XmlRpcEngine::Login\n");
    EXPECT_EQ(outcome.stdout_text.find(password), std::string::npos);
    // No "Session:" line either.
    for (const LogLine& line : outcome.log) {
      EXPECT_EQ(line.message.find("Session"), std::string::npos) << line.message;
    }
  }
  const std::string log = LogBytes();
  // Without this check an empty log would let the two searches below pass without proving
  // anything.
  EXPECT_FALSE(log.empty());
  EXPECT_EQ(log.find(password), std::string::npos) << log;
  EXPECT_EQ(log.find(user), std::string::npos) << log;
}

// The user name arrives as a stream and the password as a number; neither is a text member, so
// both reach the provider empty. The missing Session becomes 0 and, unlike in CloseSession, the
// call still goes out.
TEST_F(SessionHandlerTest, LoginWithoutCredentialsHandsEmptyTexts) {
  FakePlugin* fake = AddFake("Demo");
  Call("Login", {Text("OESName", "Demo"), Stream("usr.UserName", "u"), Int("PassWord", 3)});
  EXPECT_EQ(fake->calls, (std::vector<FakePlugin::Call>{{"Login", {"", "", "0"}}}));
}

}  // namespace
}  // namespace handler_test
