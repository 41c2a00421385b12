// Seal queries: the lists of provider texts, and the two ways GetSealImage
// asks for a picture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fake_plugin.h"
#include "tests/handler_test_support.h"

namespace handler_test {
namespace {

// Loads a FakePlugin with outputs (out) and return codes (status), sends a request through Call,
// and compares the reply, the printed text, the log and the calls the fake recorded. Replies start
// with the status members, followed by a list or a picture. The two kinds treat failure
// differently: a failed list is sent empty, while a picture is sent whatever the code. The
// GetSealImage tests also pin which of two provider operations is chosen and with which inputs.
class SealHandlerTest : public HandlerTest {};

TEST_F(SealHandlerTest, ListElementsArePrintedInOrderAndSentWhole) {
  FakePlugin* fake = AddFake("Demo");
  // "seal-2" comes before "seal-1" so that sorting on the way would show, and the multi-byte text
  // must come through unchanged. Both seal list methods are answered from this one vector.
  fake->out.seals = {"seal-2", "seal-1", "印章"};
  fake->out.certs = {"cert-1"};
  const struct {
    std::string method;
    std::vector<std::string> items;
  } cases[] = {
      {"GetSealList", {"seal-2", "seal-1", "印章"}},
      {"GetUserSealList", {"seal-2", "seal-1", "印章"}},
      {"GetCertList", {"cert-1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    const Outcome outcome = Call(c.method, {Text("OESName", "Demo")});
    EXPECT_EQ(outcome.reply, Status(0) + std::vector<Member>{List(c.items)});
    // The method's own line comes first, then one line per item: GetCertList prints its name line
    // and then "cert-1".
    std::string printed = "OES_XmlRpcEngine::" + c.method + "\n";
    for (const std::string& item : c.items) printed += item + "\n";
    EXPECT_EQ(outcome.stdout_text, printed);
  }
}

TEST_F(SealHandlerTest, ListElementsAreCheckedForUtf8OnlyWhenSwitchedOnAndSentAnyway) {
  FakePlugin* fake = AddFake("Demo");
  const std::string bad = "\x80";
  fake->out.seals = {"ok", bad};
  fake->out.certs = {bad};
  for (const char* method : {"GetSealList", "GetUserSealList", "GetCertList"}) {
    for (int32_t check : {0, 1}) {
      SCOPED_TRACE(std::string(method) + " CheckUTF8=" + std::to_string(check));
      CheckUTF8 = check;
      const Outcome outcome = Call(method, {Text("OESName", "Demo")});
      // Must stop the test, because the list is read at index 2, after the two status members.
      ASSERT_EQ(outcome.reply.size(), 3u);
      // The bad text is the last item for each method: second of two seals, or the only
      // certificate. It is still sent when the check is on.
      EXPECT_EQ(outcome.reply[2].items.back(), bad);
      std::vector<LogLine> log;
      // Just one error is expected even where two seals are sent, since "ok" passes the check and
      // leaves no line.
      if (check != 0) log.push_back(Error(bad + " Is Not Valid UTF-8 String"));
      EXPECT_EQ(outcome.log, log);
    }
  }
}

TEST_F(SealHandlerTest, AFailedListIsEmptyWhateverTheAdapterAppended) {
  FakePlugin* fake = AddFake("Demo");
  fake->out.seals = {"seal-1"};
  fake->out.certs = {"cert-1"};
  fake->out.error_message = "list failed";
  // The fake has items ready and fails with 9, so an empty list in the reply comes from the
  // handler's treatment of the code and not from a lack of data.
  fake->status = {{"GetSealList", 9}, {"GetCertList", 9}};
  for (const char* method : {"GetSealList", "GetCertList"}) {
    SCOPED_TRACE(method);
    const Outcome outcome = Call(method, {Text("OESName", "Demo")});
    EXPECT_EQ(outcome.reply, Status(9, "list failed") + std::vector<Member>{List({})});
    // Only the method's own line is printed; items of a failed call must not show up there either.
    EXPECT_EQ(outcome.stdout_text, std::string("OES_XmlRpcEngine::") + method + "\n");
  }
}

TEST_F(SealHandlerTest, GetCertListLogsTheMessageOfAFailure) {
  FakePlugin* fake = AddFake("Demo");
  fake->out.error_message = "no certificate store";
  fake->status = {{"GetCertList", 9}};
  const Outcome outcome = Call("GetCertList", {Text("OESName", "Demo"), Text("Session", "3")});
  // The session is logged as the request is read, so its line comes before the message, which can
  // only be fetched after the provider has failed.
  EXPECT_EQ(outcome.log,
            (std::vector<LogLine>{Error("Session: 3"), Error("no certificate store")}));
  // The message is asked for last, with the code that was returned, an empty function name and the
  // session of the request.
  EXPECT_EQ(fake->calls.back(), (FakePlugin::Call{"GetErrMessage", {"9", "", "3"}}));
}

TEST_F(SealHandlerTest, GetSealImageAsksByIdentifierUnlessOnlySealDataIsGiven) {
  FakePlugin* fake = AddFake("Demo");
  // The two operations get different pictures, types and sizes, so a reply built from the wrong
  // one cannot match.
  fake->out.seal_image = {"png", "by-id", 1, 2};
  fake->out.image = "by-data";
  fake->out.image_type = "gif";
  fake->out.width = 3;
  fake->out.height = 4;
  // The last two arguments of Picture run opposite to the fake's fields: width 3 and height 4 are
  // written here as 4, 3.
  const std::vector<Member> by_id_reply = Picture("by-id", "png", 2, 1);
  const std::vector<Member> by_data_reply = Picture("by-data", "gif", 4, 3);
  // GetSealImage is called only when the identifier is missing or empty and there is data. With
  // both given the identifier wins, and with neither the provider is asked for an empty
  // identifier. ExtendParam reaches GetSealImage alone, where a missing and an empty value both
  // arrive as kAbsent. The data has an explicit length of 5 because it contains a zero byte, which
  // must not cut it short. The leading "0" is the session, which the requests leave out.
  const struct {
    std::string label;
    std::vector<Member> members;
    FakePlugin::Call expected_call;
    std::vector<Member> reply;
  } cases[] = {
      {"both",
       {Stream("SealID", "id"), Stream("SealData", "data"), Stream("ExtendParam", "p")},
       {"GetSealImageById", {"0", "id", "5"}},
       by_id_reply},
      {"neither", {Stream("ExtendParam", "p")}, {"GetSealImageById", {"0", "", "5"}}, by_id_reply},
      {"only the identifier",
       {Stream("SealID", "id")},
       {"GetSealImageById", {"0", "id", "5"}},
       by_id_reply},
      {"empty identifier and data",
       {Stream("SealID", ""), Stream("SealData", std::string("d\0ata", 5)),
        Stream("ExtendParam", "p")},
       {"GetSealImage", {"0", std::string("d\0ata", 5), "p", "5"}},
       by_data_reply},
      {"only data, no render parameters",
       {Stream("SealData", "data")},
       {"GetSealImage", {"0", "data", FakePlugin::kAbsent, "5"}},
       by_data_reply},
      {"only data, empty render parameters",
       {Stream("SealData", "data"), Stream("ExtendParam", "")},
       {"GetSealImage", {"0", "data", FakePlugin::kAbsent, "5"}},
       by_data_reply},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fake->calls.clear();
    // The vector type is spelled out because a bare brace list cannot be the left operand of +.
    const Outcome outcome =
        Call("GetSealImage",
             std::vector<Member>{Text("OESName", "Demo"), Int("RegFlag", 5)} + c.members);
    EXPECT_EQ(fake->calls, std::vector<FakePlugin::Call>{c.expected_call});
    EXPECT_EQ(outcome.reply, Status(0) + c.reply);
  }
}

TEST_F(SealHandlerTest, GetSealImageTakesThePictureWhateverTheCode) {
  FakePlugin* fake = AddFake("Demo");
  fake->out.error_message = "render failed";
  fake->out.seal_image = {"png", "by-id", 1, 2};
  fake->out.image = "by-data";
  fake->out.image_type = "gif";
  fake->out.width = 3;
  fake->out.height = 4;
  // Both operations fail with 6, so each route through GetSealImage is shown to send its whole
  // picture next to the failure, unlike the lists above.
  fake->status = {{"GetSealImage", 6}, {"GetSealImageById", 6}};
  EXPECT_EQ(Call("GetSealImage", {Text("OESName", "Demo"), Stream("SealData", "d")}).reply,
            Status(6, "render failed") + Picture("by-data", "gif", 4, 3));
  EXPECT_EQ(Call("GetSealImage", {Text("OESName", "Demo"), Stream("SealID", "i")}).reply,
            Status(6, "render failed") + Picture("by-id", "png", 2, 1));
}

// A provider that reports lengths but hands over no buffers.
class LengthsWithoutBuffers : public FakePlugin {
 public:
  using FakePlugin::FakePlugin;
  // Claims 4096 and 16 bytes while both buffers are null, so lengths alone must not decide whether
  // anything is read. Width and height are left unwritten.
  int32_t GetSealImage(int32_t, const unsigned char*, int, const unsigned char*, int, int32_t,
                       OwnedBuffer* image, int* image_length, OwnedBuffer* type, int* type_length,
                       int32_t*, int32_t*) override {
    image->reset();
    type->reset();
    *image_length = 4096;
    *type_length = 16;
    return 2;
  }
};

TEST_F(SealHandlerTest, GetSealImageReadsNothingFromAnAbsentBuffer) {
  // Entered directly, since AddFake has no way to be told which subclass to create.
  ASSERT_TRUE(registry_->EnterPlugin(std::make_unique<LengthsWithoutBuffers>("Demo")));
  const Outcome outcome =
      Call("GetSealImage", {Text("OESName", "Demo"), Stream("SealData", "data")});
  // The claimed lengths turn into empty texts. The sizes are 0 because the provider never wrote
  // them, so the handler has to start them at zero.
  EXPECT_EQ(outcome.reply, Status(2, "") + Picture("", "", 0, 0));
}

TEST_F(SealHandlerTest, GetSealImageWithoutRegFlagPassesZero) {
  FakePlugin* fake = AddFake("Demo");
  // RegFlag is sent here, but as a text. Only a number member counts, as in the table above where
  // Int 5 arrives as "5"; a text is treated as missing and gives 0.
  Call("GetSealImage", {Text("OESName", "Demo"), Stream("SealID", "id"), Text("RegFlag", "5")});
  EXPECT_EQ(fake->calls, (std::vector<FakePlugin::Call>{{"GetSealImageById", {"0", "id", "0"}}}));
}

// The session is still used: 21 reaches the provider. Only the "Session:" line that GetCertList
// writes is absent.
TEST_F(SealHandlerTest, GetSealImageDoesNotLogTheSession) {
  FakePlugin* fake = AddFake("Demo");
  const Outcome outcome = Call("GetSealImage", {Text("OESName", "Demo"), Text("Session", "21")});
  EXPECT_EQ(outcome.log, std::vector<LogLine>{});
  EXPECT_EQ(fake->calls, (std::vector<FakePlugin::Call>{{"GetSealImageById", {"21", "", "0"}}}));
}

}  // namespace
}  // namespace handler_test
