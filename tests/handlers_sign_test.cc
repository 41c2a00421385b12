// Signing and digests: the incremental digest's session and handle rules and
// reply shapes, and the lines GetSignDateTime writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fake_plugin.h"
#include "tests/handler_test_support.h"

namespace handler_test {
namespace {

// Runs the three digest steps and the signing time through Call against a FakePlugin that records
// its inputs, then compares those inputs with the reply and the log. Session 1 becomes 0 only in
// Degist_Init, while the other steps pass it on unchanged. Handles travel as texts in both
// directions: Degist_Init replies them, and the later steps read them from the request.
class SignHandlerTest : public HandlerTest {};

TEST_F(SignHandlerTest, OnlyDegistInitTurnsSessionOneIntoZero) {
  FakePlugin* fake = AddFake("Demo");
  fake->out.error_message = "digest failed";
  const struct {
    std::string method;
    std::string operation;
    std::string passed_session;
  } cases[] = {
      {"Degist_Init", "DigestInit", "0"},
      {"Degist_Update", "DigestUpdate", "1"},
      {"Degist_Final", "DigestFinal", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    fake->calls.clear();
    // The operation is made to fail so that the handler also asks for the message, which gives the
    // second call checked below.
    fake->status = {{c.operation, 4}};
    const Outcome outcome = Call(c.method, {Text("OESName", "Demo"), Text("Session", "1")});
    // Must stop the test, since both recorded calls are read by index afterwards.
    ASSERT_EQ(fake->calls.size(), 2u);
    EXPECT_EQ(fake->calls[0].operation, c.operation);
    EXPECT_EQ(fake->calls[0].inputs.at(0), c.passed_session);
    // GetErrMessage is asked with the same session the operation received.
    EXPECT_EQ(fake->calls[1], (FakePlugin::Call{"GetErrMessage", {"4", "", c.passed_session}}));
    // The log shows the session as the client sent it.
    EXPECT_EQ(outcome.log.at(0), Error("Session: 1"));
  }
}

TEST_F(SignHandlerTest, DegistHandlesAreLoggedAfterTheSessionHandleFirst) {
  FakePlugin* fake = AddFake("Demo");
  // Texts are read as leading integers: "x" gives 0 and "-3z" gives -3. Members of another kind,
  // such as a number or a stream, are neither used nor logged, and a missing handle is passed as
  // 0. The provider receives DigestHandle_I before DigestHandle, whereas the log shows them the
  // other way round, whatever their order in the request.
  const struct {
    std::vector<Member> handles;
    std::vector<std::string> passed;  // handle I, then handle
    std::vector<LogLine> handle_log;
  } cases[] = {
      {{Text("DigestHandle_I", "22"), Text("DigestHandle", "11")},
       {"22", "11"},
       {Error("pHandle: 11"), Error("pHandle: 22")}},
      {{Text("DigestHandle", "x"), Text("DigestHandle_I", "-3z")},
       {"-3", "0"},
       {Error("pHandle: 0"), Error("pHandle: -3")}},
      {{Text("DigestHandle", "11")}, {"0", "11"}, {Error("pHandle: 11")}},
      {{Int("DigestHandle", 11), Stream("DigestHandle_I", "22")}, {"0", "0"}, {}},
  };
  for (const char* method : {"Degist_Update", "Degist_Final"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(method + testing::PrintToString(c.passed));
      fake->calls.clear();
      const Outcome outcome = Call(
          method, std::vector<Member>{Text("OESName", "Demo"), Text("Session", "7")} + c.handles);
      ASSERT_EQ(fake->calls.size(), 1u);
      // Input 0 is the session, so the two handles are found at 1 and 2.
      EXPECT_EQ(fake->calls[0].inputs.at(1), c.passed[0]);
      EXPECT_EQ(fake->calls[0].inputs.at(2), c.passed[1]);
      std::vector<LogLine> log = {Error("Session: 7")};
      log.insert(log.end(), c.handle_log.begin(), c.handle_log.end());
      EXPECT_EQ(outcome.log, log);
    }
  }
}

TEST_F(SignHandlerTest, DegistFinalSendsTheDigestFirstAndOnlyAfterSuccess) {
  FakePlugin* fake = AddFake("Demo");
  // The length is given because the value starts with a zero byte; without it the string would end
  // up empty. The zeros at both ends must survive into the reply.
  fake->out.digest = std::string("\0digest\0", 8);
  fake->out.error_message = "final failed";
  // Code 512 is answered like 0, with the digest and without the error text, although one is set
  // on the fake. Code 3 sends the status alone. The digest stands before the status, the reverse
  // of the other replies in these tests.
  const struct {
    int32_t status;
    std::vector<Member> reply;
  } cases[] = {
      {0, std::vector<Member>{Stream("DigestValue", std::string("\0digest\0", 8))} + Status(0)},
      {512, std::vector<Member>{Stream("DigestValue", std::string("\0digest\0", 8))} + Status(512)},
      // The adapter handed over a buffer, but a failure sends no digest.
      {3, Status(3, "final failed")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    fake->status = {{"DigestFinal", c.status}};
    EXPECT_EQ(Call("Degist_Final", {Text("OESName", "Demo")}).reply, c.reply);
  }
}

TEST_F(SignHandlerTest, DegistInitRepliesTheHandlesAsTheAdapterLeftThem) {
  FakePlugin* fake = AddFake("Demo");
  fake->out.digest_handle = -11;
  fake->out.digest_handle_i = 22;
  fake->out.error_message = "init failed";
  // The failure does not hold the handles back: they follow the status just as the provider wrote
  // them, the negative one included, while a failed Degist_Final drops its digest.
  fake->status = {{"DigestInit", 8}};
  const std::vector<Member> handles = {Text("DigestHandle", "-11"), Text("DigestHandle_I", "22")};
  EXPECT_EQ(Call("Degist_Init", {Text("OESName", "Demo")}).reply,
            Status(8, "init failed") + handles);
}

TEST_F(SignHandlerTest, GetSignDateTimeWritesBeginAndEndLines) {
  FakePlugin* fake = AddFake("Demo");
  fake->out.date_time = "2024-05-06 07:08:09";
  const Outcome outcome = Call("GetSignDateTime", {Text("OESName", "Demo")});
  // The time itself is not printed between the two lines; it appears only in the reply, after the
  // status.
  EXPECT_EQ(outcome.stdout_text,
            "OES_XmlRpcEngine::GetSignDateTimeBegin\nOES_XmlRpcEngine::GetSignDateTimeEnd\n");
  EXPECT_EQ(outcome.reply,
            Status(0) + std::vector<Member>{Text("SignTime", "2024-05-06 07:08:09")});
}

}  // namespace
}  // namespace handler_test
