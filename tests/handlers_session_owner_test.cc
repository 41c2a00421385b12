// Sessions belong to the user that opened them: every method, called by
// another user with the owner's session number, hands the provider a number
// no session holds, replies and logs as for the owner but for one WARN line
// naming both users, while the owner, callers of unknown users and numbers
// never handed out pass as they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "handlers/session_owners.h"
#include "tests/fake_plugin.h"
#include "tests/handler_test_support.h"

namespace handler_test {
namespace {

constexpr uint32_t kOwner = 1000;
constexpr uint32_t kIntruder = 65534;
constexpr int32_t kOwned = 4711;
// One below the lowest number the provider handed out (SessionOwners).
constexpr int32_t kSubstitute = kOwned - 1;

LogLine Refused(const std::string& method) {
  return Warn("[Demo] " + method + ": session of user 1000 used by user 65534 refused");
}

class SessionOwnerTest : public HandlerTest {
 protected:
  void SetUp() override {
    HandlerTest::SetUp();
    ProcessSessionOwners().ForgetProvider("Demo");
    fake_ = AddFake("Demo");
  }
  void TearDown() override {
    ProcessSessionOwners().ForgetProvider("Demo");
    HandlerTest::TearDown();
  }

  // The provider hands out `number` to the program of `user`.
  void Open(std::optional<uint32_t> user, int32_t number = kOwned) {
    fake_->out.session = number;
    const Outcome outcome = Call("OpenSession", {Text("OESName", "Demo")}, user);
    ASSERT_EQ(outcome.reply,
              Status(0) + std::vector<Member>{Text("Session", std::to_string(number))});
    fake_->calls.clear();
  }

  struct Run {
    std::vector<FakePlugin::Call> calls;
    Outcome outcome;
  };
  // `method` with the session number `session`, from `user`.
  Run CallWithSession(const std::string& method, std::optional<uint32_t> user,
                      int32_t session = kOwned) {
    fake_->calls.clear();
    Run run;
    run.outcome =
        Call(method, {Text("OESName", "Demo"), Text("Session", std::to_string(session))}, user);
    run.calls = fake_->calls;
    return run;
  }

  FakePlugin* fake_ = nullptr;
};

// The calls with every input `from` replaced by `to`.
std::vector<FakePlugin::Call> Replaced(std::vector<FakePlugin::Call> calls, int32_t from,
                                       int32_t to) {
  for (FakePlugin::Call& call : calls) {
    std::replace(call.inputs.begin(), call.inputs.end(), std::to_string(from), std::to_string(to));
  }
  return calls;
}

bool HandsOver(const std::vector<FakePlugin::Call>& calls, int32_t session) {
  return std::any_of(calls.begin(), calls.end(), [&](const FakePlugin::Call& call) {
    const auto& inputs = call.inputs;
    return std::find(inputs.begin(), inputs.end(), std::to_string(session)) != inputs.end();
  });
}

TEST_F(SessionOwnerTest, EveryMethodHandsAnotherUserANumberNoSessionHolds) {
  // The methods that never hand a session to the provider.
  const std::set<std::string> sessionless = {"GetOESPlugins",  "GetOESInfo",  "StartOESPlugin",
                                             "ShutDownServer", "OpenSession", "HasFunc"};
  for (const int32_t provider_status : {0, 7}) {
    SCOPED_TRACE(provider_status);
    fake_->out.error_message = "provider says no";
    std::set<std::string> guarded;
    for (const auto& [method, handler] : HandlersByName()) {
      if (method == "CloseOESPlugin") continue;  // it would unload the provider
      SCOPED_TRACE(method);
      Open(kOwner);
      fake_->status.clear();
      const Run owner = CallWithSession(method, kOwner);
      // Every operation fails in the second round, so GetErrMessage is asked too.
      if (provider_status != 0) {
        for (const FakePlugin::Call& call : owner.calls) {
          if (call.operation != "OpenSession") fake_->status[call.operation] = 7;
        }
      }
      Open(kOwner);
      const Run owner_again = CallWithSession(method, kOwner);
      Open(kOwner);
      const Run intruder = CallWithSession(method, kIntruder);

      EXPECT_EQ(intruder.calls, Replaced(owner_again.calls, kOwned, kSubstitute));
      EXPECT_FALSE(HandsOver(intruder.calls, kOwned));
      EXPECT_EQ(intruder.outcome.reply, owner_again.outcome.reply);
      EXPECT_EQ(intruder.outcome.stdout_text, owner_again.outcome.stdout_text);
      // The same log, "Session: 4711" included (the caller's own text), and
      // one WARN line more where the owner's number would have gone out.
      std::vector<LogLine> log = intruder.outcome.log;
      const auto refused = std::remove(log.begin(), log.end(), Refused(method));
      const auto refusals = log.end() - refused;
      log.erase(refused, log.end());
      EXPECT_EQ(log, owner_again.outcome.log);
      if (HandsOver(owner_again.calls, kOwned)) {
        guarded.insert(method);
        EXPECT_EQ(refusals, 1);
      } else {
        EXPECT_EQ(refusals, 0);
      }
    }
    std::set<std::string> expected_guarded;
    for (const auto& [method, handler] : HandlersByName()) {
      if (method != "CloseOESPlugin" && sessionless.count(method) == 0) {
        expected_guarded.insert(method);
      }
    }
    EXPECT_EQ(guarded, expected_guarded);
  }
}

TEST_F(SessionOwnerTest, TheOwnerUnknownCallersAndNumbersNeverHandedOutPassAsTheyAre) {
  Open(kOwner);
  const struct {
    const char* label;
    std::optional<uint32_t> user;
    int32_t session;
  } cases[] = {
      {"the owner", kOwner, kOwned},
      {"a caller of no known user", std::nullopt, kOwned},
      {"another user with a number never handed out", kIntruder, 5000},
      {"another user with session 1", kIntruder, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Run run = CallWithSession("Logout", c.user, c.session);
    EXPECT_EQ(run.calls, (std::vector<FakePlugin::Call>{{"Logout", {std::to_string(c.session)}}}));
    EXPECT_EQ(run.outcome.log,
              (std::vector<LogLine>{Error("Session: " + std::to_string(c.session))}));
  }
}

TEST_F(SessionOwnerTest, OnlyTheOwnersSuccessfulCloseForgetsTheSession) {
  Open(kOwner);
  // Another user's close reaches the provider with the substitute and
  // changes nothing.
  EXPECT_EQ(CallWithSession("CloseSession", kIntruder).calls,
            (std::vector<FakePlugin::Call>{{"CloseSession", {"4710"}}}));
  EXPECT_EQ(CallWithSession("Sign", kIntruder).calls.at(0).inputs.at(0), "4710");
  // A close the provider refuses keeps the binding.
  fake_->status = {{"CloseSession", 3}};
  EXPECT_EQ(CallWithSession("CloseSession", kOwner).calls.at(0),
            (FakePlugin::Call{"CloseSession", {"4711"}}));
  EXPECT_EQ(CallWithSession("Sign", kIntruder).calls.at(0).inputs.at(0), "4710");
  // The owner's close forgets it: the number is nobody's.
  fake_->status.clear();
  CallWithSession("CloseSession", kOwner);
  const Run after = CallWithSession("Sign", kIntruder);
  EXPECT_EQ(after.calls.at(0).inputs.at(0), "4711");
  EXPECT_EQ(after.outcome.log, (std::vector<LogLine>{Error("Session: 4711")}));
}

TEST_F(SessionOwnerTest, ANumberHandedOutAgainBelongsToItsNewOpener) {
  Open(kOwner);
  Open(kIntruder);
  EXPECT_EQ(CallWithSession("Logout", kIntruder).calls.at(0).inputs.at(0), "4711");
  const Run owner = CallWithSession("Logout", kOwner);
  EXPECT_EQ(owner.calls.at(0).inputs.at(0), "4710");
  EXPECT_EQ(owner.outcome.log,
            (std::vector<LogLine>{
                Error("Session: 4711"),
                Warn("[Demo] Logout: session of user 65534 used by user 1000 refused")}));
}

TEST_F(SessionOwnerTest, SessionsOfEveryGenerationThatGivesNumbersAreBound) {
  const struct {
    const char* label;
    int32_t oes_version;
    int32_t provider_session;
    int32_t expected_at_provider;  // what another user's Logout hands over
  } cases[] = {
      {"V4", oes_version::kV4, 4711, 4710},
      {"V2 with a negative number", oes_version::kV2, -8, -9},
      {"GJB answers session 1, never bound", oes_version::kGJB, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    registry_->UnLoadOESPlugin("Demo");
    ProcessSessionOwners().ForgetProvider("Demo");
    fake_ = AddFake("Demo", c.oes_version);
    fake_->out.session = c.provider_session;
    const Outcome opened = Call("OpenSession", {Text("OESName", "Demo")}, kOwner);
    const std::string session = std::to_string(c.provider_session);
    EXPECT_EQ(opened.reply, Status(0) + std::vector<Member>{Text("Session", session)});
    const Run run = CallWithSession("Logout", kIntruder, c.provider_session);
    EXPECT_EQ(run.calls.at(0),
              (FakePlugin::Call{"Logout", {std::to_string(c.expected_at_provider)}}));
  }
}

TEST_F(SessionOwnerTest, TheRefusalNamesTheUsersButNeverTheNumber) {
  Open(kOwner);
  for (const std::string method : {"Login", "GetSealImage", "Sign", "GetErrorMessage"}) {
    const Run run = CallWithSession(method, kIntruder);
    ASSERT_FALSE(run.outcome.log.empty()) << method;
    for (const LogLine& line : run.outcome.log) {
      if (line == Error("Session: 4711")) continue;  // the caller's own text
      EXPECT_EQ(line.message.find("4711"), std::string::npos) << line.message;
      EXPECT_EQ(line.message.find("4710"), std::string::npos) << line.message;
    }
    EXPECT_NE(std::find(run.outcome.log.begin(), run.outcome.log.end(), Refused(method)),
              run.outcome.log.end())
        << method;
  }
}

TEST_F(SessionOwnerTest, UnloadingTheProviderForgetsItsSessions) {
  Open(kOwner);
  EXPECT_EQ(Call("CloseOESPlugin", {Text("OESName", "Demo")}).reply, Status(0));
  fake_ = AddFake("Demo");
  EXPECT_EQ(CallWithSession("Logout", kIntruder).calls.at(0).inputs.at(0), "4711");
}

}  // namespace
}  // namespace handler_test
