// Verification and signature pictures: the two readings of VerifyOnline, and
// GetSignImage's picture taken only after success.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fake_plugin.h"
#include "tests/handler_test_support.h"

namespace handler_test {
namespace {

class VerifyHandlerTest : public HandlerTest {};

// Verify accepts only an integer here and reduces it to a flag: 7 and -1 both reach the adapter as
// "1". A boolean true or the text "1" is of another kind and counts as "0".
TEST_F(VerifyHandlerTest, VerifyOnlineOfVerifyIsANonzeroInteger) {
  FakePlugin* fake = AddFake("Demo");
  const struct {
    std::vector<Member> member;
    std::string flag;
  } cases[] = {
      {{Int("VerifyOnline", 7)}, "1"},
      {{Int("VerifyOnline", -1)}, "1"},
      {{Int("VerifyOnline", 0)}, "0"},
      {{Text("VerifyOnline", "1")}, "0"},
      {{{"VerifyOnline", 'b', "true", {}}}, "0"},
      {{}, "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.member));
    fake->calls.clear();
    const Outcome outcome = Call("Verify", std::vector<Member>{Text("OESName", "Demo")} + c.member);
    // Guards the access to calls[0] below.
    ASSERT_EQ(fake->calls.size(), 1u);
    // The flag is the last argument of the adapter's Verify.
    EXPECT_EQ(fake->calls[0].inputs.back(), c.flag);
    EXPECT_EQ(outcome.stdout_text, "");
    EXPECT_EQ(outcome.reply, Status(0));
  }
}

// Unlike Verify, this method takes a boolean, and an integer too, where 2 counts as true. A text
// is still read as false.
TEST_F(VerifyHandlerTest, VerifyOnlineOfVerifyCertChainsIsABoolean) {
  FakePlugin* fake = AddFake("Demo");
  const struct {
    std::vector<Member> member;
    std::string flag;
  } cases[] = {
      {{{"VerifyOnline", 'b', "true", {}}}, "1"},
      {{{"VerifyOnline", 'b', "false", {}}}, "0"},
      {{Int("VerifyOnline", 2)}, "1"},
      {{Int("VerifyOnline", 0)}, "0"},
      {{Text("VerifyOnline", "1")}, "0"},
      {{}, "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.member));
    fake->calls.clear();
    Call("VerifyCertChains",
         std::vector<Member>{Text("OESName", "Demo"), Text("SignTime", "t")} + c.member);
    // The request has neither Session nor SignCert, hence the "0" and the empty string.
    EXPECT_EQ(fake->calls,
              (std::vector<FakePlugin::Call>{{"VerifyCertChains", {"0", "", "t", c.flag}}}));
  }
}

TEST_F(VerifyHandlerTest, GetSignImageSendsNoPictureAfterAFailure) {
  FakePlugin* fake = AddFake("Demo");
  // The fake holds a full picture and write_outputs is not switched off, so the empty picture in
  // the reply shows that the handler itself withholds the outputs after code 2.
  fake->out.image = "picture";
  fake->out.image_type = "png";
  fake->out.width = 3;
  fake->out.height = 4;
  fake->out.error_message = "no picture";
  fake->status = {{"GetSignImage", 2}};
  const Outcome outcome =
      Call("GetSignImage", {Text("OESName", "Demo"), Stream("SignatureValue", "sv")});
  EXPECT_EQ(outcome.reply, Status(2, "no picture") + Picture("", "", 0, 0));
}

TEST_F(VerifyHandlerTest, GetSignImageHandsEmptyRenderParametersAsAbsent) {
  FakePlugin* fake = AddFake("Demo");
  // Missing, empty and of the wrong kind: all three must reach the adapter as kAbsent, not as an
  // empty string. A filled stream is passed as it is, as the GetSignImage row in SuccessCases()
  // shows with "ep".
  const std::vector<Member> cases[] = {{}, {Stream("ExtendParam", "")}, {Text("ExtendParam", "p")}};
  for (const auto& extend_param : cases) {
    fake->calls.clear();
    Call("GetSignImage", std::vector<Member>{Text("OESName", "Demo"), Int("RegFlag", 1),
                                             Stream("SignatureValue", "sv")} +
                             extend_param);
    EXPECT_EQ(
        fake->calls,
        (std::vector<FakePlugin::Call>{{"GetSignImage", {"0", "sv", FakePlugin::kAbsent, "1"}}}));
  }
}

}  // namespace
}  // namespace handler_test
