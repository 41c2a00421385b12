// The handlers that follow the standard steps, each checked in every outcome:
// with a working provider (which arguments reach the adapter, in which order,
// and which reply members come back), with a failing provider, with the
// "Default" adapter, and without any adapter. Also the status and session
// rules they share.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "handlers/handlers.h"
#include "tests/fake_plugin.h"
#include "tests/handler_test_support.h"

namespace handler_test {
namespace {

// The code the "Default" adapter answers with for the standard methods. It also serves further
// down as an ordinary failing code from a registered provider, to show that the value gets no
// special treatment in a handler.
constexpr int32_t kNotSupportedCode = 250539758;
const std::string kAbsent = FakePlugin::kAbsent;

// The suffix is joined to the method name with nothing between them, so LineOf("GetSignDateTime",
// "Begin") gives "OES_XmlRpcEngine::GetSignDateTimeBegin" and a newline. Handlers that print twice
// are described by adding two such lines.
std::string LineOf(const std::string& method, const std::string& suffix = "") {
  return "OES_XmlRpcEngine::" + method + suffix + "\n";
}

// A handler of the standard steps, described by what varies between them.
struct StandardMethod {
  // The name the handler is called by, which must also be its key in HandlersByName(). It can
  // differ from the adapter operation: Degist_Init calls DigestInit, and GetSealImage calls
  // GetSealImageById.
  std::string name;
  // The adapter operation it calls (when the request names no seal data).
  std::string operation;
  // The result members added in every outcome, as they are when the adapter
  // filled nothing; after the status pair.
  std::vector<Member> empty_results = {};
  // Everything it writes to standard output.
  std::string stdout_text = {};
  // Whether a Session sent as a text appears in the log. This says nothing about whether it is
  // used: Login and GetSealImage log no session line, yet SuccessCases() expects both to hand
  // session 7 to the adapter.
  bool logs_session = true;
  // False for the two seal list methods, which still reply the "No Find OESName" message when
  // there is no adapter but write no log line for it.
  bool logs_missing_adapter = true;
  // Function name handed to GetErrMessage; the failure message is then also logged.
  std::string error_function = {};
  // Kept apart from error_function because the two do not always go together: GetCertList logs its
  // failure message while handing GetErrMessage an empty function name.
  bool logs_failure = false;
};

// The picture members as they stand when no image was delivered. The arguments are data, type,
// height and width, as the GetSignImage success case shows: width 5 and height 6 are expected as
// Picture(data, "jpg", 6, 5). The table below copies this value when it is first asked for, which
// is inside a test and so after this constant has been set up.
const std::vector<Member> kPicture = Picture("", "", 0, 0);

// One row per standard handler, shared by the three tests that loop over the outcomes without
// results. A row names just what differs from the defaults in StandardMethod, and its designated
// initializers must keep the order in which the fields are declared. The standard output text is
// compared whole, so GetTimeStamp and SetExtendParam, which have a "Begin" line and no "End" line,
// would fail if a second line were printed. A new standard handler needs a row here and one in
// SuccessCases().
const std::vector<StandardMethod>& StandardMethods() {
  static const std::vector<StandardMethod> methods = {
      {.name = "CloseSession", .operation = "CloseSession", .stdout_text = LineOf("CloseSession")},
      {.name = "Login",
       .operation = "Login",
       .stdout_text = LineOf("Login"),
       .logs_session = false},
      {.name = "Logout", .operation = "Logout", .stdout_text = LineOf("Logout")},
      {.name = "GetSealList",
       .operation = "GetSealList",
       .empty_results = {List({})},
       .stdout_text = LineOf("GetSealList"),
       .logs_missing_adapter = false},
      {.name = "GetUserSealList",
       .operation = "GetUserSealList",
       .empty_results = {List({})},
       .stdout_text = LineOf("GetUserSealList"),
       .logs_missing_adapter = false},
      {.name = "GetSeal",
       .operation = "GetSeal",
       .empty_results = {Stream("SealData", "")},
       .stdout_text = LineOf("GetSeal")},
      {.name = "GetSealImage",
       .operation = "GetSealImageById",
       .empty_results = kPicture,
       .stdout_text = LineOf("GetSealImage"),
       .logs_session = false},
      {.name = "GetSealInfo", .operation = "GetSealInfo", .stdout_text = LineOf("GetSealInfo")},
      {.name = "CancelSeal", .operation = "CancelSeal", .stdout_text = LineOf("CancelSeal")},
      {.name = "Sign",
       .operation = "Sign",
       .empty_results = {Stream("SignatureValue", "")},
       .stdout_text = LineOf("Sign")},
      {.name = "RawSign",
       .operation = "RawSign",
       .empty_results = {Stream("SignatureValue", "")},
       .stdout_text = LineOf("RawSign")},
      {.name = "GetSignDateTime",
       .operation = "GetSignDateTime",
       .empty_results = {Text("SignTime", "")},
       .stdout_text = LineOf("GetSignDateTime", "Begin") + LineOf("GetSignDateTime", "End")},
      {.name = "GetSignMethod",
       .operation = "GetSignMethod",
       .empty_results = {Text("SignMethod", "")},
       .stdout_text = LineOf("GetSignMethod")},
      {.name = "GetDigestMethod",
       .operation = "GetDigestMethod",
       .empty_results = {Text("DigestMethod", "")},
       .stdout_text = LineOf("GetDigestMethod")},
      {.name = "Digest",
       .operation = "Digest",
       .empty_results = {Stream("DigestValue", "")},
       .stdout_text = LineOf("Digest")},
      {.name = "Degist_Init",
       .operation = "DigestInit",
       .empty_results = {Text("DigestHandle", "0"), Text("DigestHandle_I", "0")},
       .stdout_text = LineOf("Degist_Init")},
      {.name = "Degist_Update",
       .operation = "DigestUpdate",
       .stdout_text = LineOf("Degist_Update")},
      {.name = "Degist_Final", .operation = "DigestFinal", .stdout_text = LineOf("Degist_Final")},
      {.name = "GetRawSignInfo",
       .operation = "GetRawSignInfo",
       .stdout_text = LineOf("GetRawSignInfo")},
      {.name = "Verify", .operation = "Verify", .stdout_text = ""},
      {.name = "GetSignInfo", .operation = "GetSignInfo", .stdout_text = LineOf("GetSignInfo")},
      {.name = "GetSignImage",
       .operation = "GetSignImage",
       .empty_results = kPicture,
       .stdout_text = LineOf("GetSignImage")},
      {.name = "GetCertList",
       .operation = "GetCertList",
       .empty_results = {List({})},
       .stdout_text = LineOf("GetCertList"),
       .logs_failure = true},
      {.name = "GetCert",
       .operation = "GetCert",
       .empty_results = {Stream("SignCert", "")},
       .stdout_text = LineOf("GetCert")},
      {.name = "VerifyCertChains",
       .operation = "VerifyCertChains",
       .empty_results = {Stream("AuthCert", "")},
       .stdout_text = LineOf("VerifyCertChains"),
       .error_function = "OESV4_VerifyCertChains",
       .logs_failure = true},
      {.name = "VerifyCertCRL",
       .operation = "VerifyCertCRL",
       .empty_results = {Stream("AuthCert", ""), Text("LastUpdate", ""), Text("NextUpdate", "")},
       .stdout_text = LineOf("VerifyCertCRL"),
       .error_function = "OESV4_VerifyCertCRL",
       .logs_failure = true},
      {.name = "GetTimeStamp",
       .operation = "GetTimeStamp",
       .empty_results = {Stream("TimeStampValue", "")},
       .stdout_text = LineOf("GetTimeStamp", "Begin")},
      {.name = "GetTimeStampInfo",
       .operation = "GetTimeStampInfo",
       .empty_results = {Stream("DigestData", ""), Stream("SignTime", ""), Stream("SignCert", "")},
       .stdout_text = LineOf("GetTimeStampInfo")},
      {.name = "VerifyTimeStamp",
       .operation = "VerifyTimeStamp",
       .stdout_text = LineOf("VerifyTimeStamp")},
      {.name = "GetParamNameList",
       .operation = "GetParamNameList",
       .empty_results = {Stream("ExtendParam", "")},
       .stdout_text = LineOf("GetParamNameList")},
      {.name = "SetExtendParam",
       .operation = "SetExtendParam",
       .stdout_text = LineOf("SetExtendParam", "Begin")},
  };
  return methods;
}

// Adds nothing to HandlerTest; it gives these tests a suite name of their own. Call, AddFake and
// handed_registry_ come from the base.
class StandardHandlerTest : public HandlerTest {};

// No fake is added here, so "Nobody" matches no registered adapter and the request falls through
// to "Default".
TEST_F(StandardHandlerTest, DefaultAdapterRepliesNotSupportedWithAnEmptyMessage) {
  for (const StandardMethod& method : StandardMethods()) {
    SCOPED_TRACE(method.name);
    const Outcome outcome = Call(method.name, {Text("OESName", "Nobody"), Text("Session", "7")});
    // Vectors compare in order, so this also fixes the layout of the reply: first the status pair,
    // then the result members in their empty form.
    EXPECT_EQ(outcome.reply, Status(kNotSupportedCode, "") + method.empty_results);
    EXPECT_EQ(outcome.stdout_text, method.stdout_text);
    std::vector<LogLine> log;
    // The log is compared in order as well: the session line comes before any failure message.
    if (method.logs_session) log.push_back(Error("Session: 7"));
    // The default adapter's message is empty, and logged as such where failures are.
    if (method.logs_failure) log.push_back(Error(""));
    EXPECT_EQ(outcome.log, log);
  }
}

// Differs from the test before in that even "Default" cannot be reached. The reply then carries -1
// and a message naming the requested adapter, instead of the not supported code with an empty
// message.
TEST_F(StandardHandlerTest, WithoutAnAdapterRepliesMinusOneAndTheEmptyResults) {
  // Set once ahead of the loop, so all calls of this test are made without a registry.
  handed_registry_ = nullptr;
  for (const StandardMethod& method : StandardMethods()) {
    SCOPED_TRACE(method.name);
    // All methods get the digest handles, though few have a use for them. For Degist_Init they
    // show that request values do not leak into the reply: 3 and 4 are sent, and both handles
    // still come back as "0".
    const Outcome outcome =
        Call(method.name, {Text("OESName", "Nobody"), Text("Session", "7"),
                           Text("DigestHandle", "3"), Text("DigestHandle_I", "4")});
    EXPECT_EQ(outcome.reply, Status(-1, "No Find OESName: Nobody") + method.empty_results);
    EXPECT_EQ(outcome.stdout_text, method.stdout_text);
    // The digest handles are not even read without an adapter.
    std::vector<LogLine> log;
    // The session line is expected although no adapter will receive the session, so it has to be
    // logged before or regardless of the adapter lookup.
    if (method.logs_session) log.push_back(Error("Session: 7"));
    if (method.logs_missing_adapter) log.push_back(Error("No Find OESName: Nobody"));
    EXPECT_EQ(outcome.log, log);
  }
}

// A failing call must be followed by exactly one GetErrMessage call on the same adapter, whose
// text becomes the status message. The result members keep their empty form, and methods that put
// results ahead of the status on success, such as GetSealInfo and Degist_Final, reply the status
// pair alone.
TEST_F(StandardHandlerTest, FailingProviderRepliesItsCodeAndMessageAndNoOutputs) {
  FakePlugin* fake = AddFake("Demo");
  // The fake leaves the output arguments untouched, so whatever the reply holds besides the status
  // pair was put there by the handler itself.
  fake->write_outputs = false;
  fake->out.error_message = "message of two";
  for (const StandardMethod& method : StandardMethods()) {
    SCOPED_TRACE(method.name);
    // One fake serves the whole loop, so the calls recorded for the previous method must go before
    // the count and the positions below mean anything.
    fake->calls.clear();
    // Assigning a whole new map also drops the failure set for the previous method. GetErrMessage
    // gets no entry of its own.
    fake->status = {{method.operation, 2}};
    const Outcome outcome = Call(method.name, {Text("OESName", "Demo"), Text("Session", "7")});
    EXPECT_EQ(outcome.reply, Status(2, "message of two") + method.empty_results);
    // ASSERT rather than EXPECT, because the next checks index the two calls and would read past
    // the end of a shorter list. A failure here ends the test, so the methods after it are not
    // tried.
    ASSERT_EQ(fake->calls.size(), 2u);
    EXPECT_EQ(fake->calls[0].operation, method.operation);
    // The arguments are the failing code, the function name and the session. The session is
    // expected for Login and GetSealImage too, which do not log it.
    EXPECT_EQ(fake->calls[1],
              (FakePlugin::Call{"GetErrMessage", {"2", method.error_function, "7"}}));
    std::vector<LogLine> log;
    if (method.logs_session) log.push_back(Error("Session: 7"));
    if (method.logs_failure) log.push_back(Error("message of two"));
    EXPECT_EQ(outcome.log, log);
  }
}

// Success is a set of three exact codes, not just 0. The code is replied as it is, the message
// stays empty and the results are delivered. The next test fails 511 and 513, which rules out
// reading 512 as the edge of a range.
TEST_F(StandardHandlerTest, CodesOneAnd512AreSuccessWithAnEmptyMessage) {
  FakePlugin* fake = AddFake("Demo");
  // A marker text: if a handler asked for a message after a successful code, this would turn up in
  // the reply.
  fake->out.error_message = "never asked";
  fake->out.seal = "seal";
  fake->out.seals = {"s1"};
  for (int32_t code : {0, 1, 512}) {
    SCOPED_TRACE(code);
    fake->calls.clear();
    fake->status = {{"GetSeal", code}, {"GetSealList", code}};
    EXPECT_EQ(Call("GetSeal", {Text("OESName", "Demo")}).reply,
              Status(code, "") + std::vector<Member>{Stream("SealData", "seal")});
    EXPECT_EQ(Call("GetSealList", {Text("OESName", "Demo")}).reply,
              Status(code, "") + std::vector<Member>{List({"s1"})});
    // The list was cleared before both calls and so holds the two of them. A GetErrMessage call
    // after either would appear as an extra entry.
    EXPECT_EQ(fake->Operations(), (std::vector<std::string>{"GetSeal", "GetSealList"}));
  }
}

// Logout has no result members, so the whole reply is the status pair. The not supported code is
// among the cases to show that the empty message belongs to the "Default" adapter and not to the
// code: a named provider returning the same code still has its own message replied.
TEST_F(StandardHandlerTest, EveryFailingCodeIsRepliedUnchangedWithTheAdaptersMessage) {
  FakePlugin* fake = AddFake("Demo");
  fake->write_outputs = false;
  fake->out.error_message = "provider says no";
  for (int32_t code : {-1, 2, 511, 513, kNotSupportedCode}) {
    SCOPED_TRACE(code);
    fake->status = {{"Logout", code}};
    EXPECT_EQ(Call("Logout", {Text("OESName", "Demo")}).reply, Status(code, "provider says no"));
  }
}

// Leading blanks and a sign are accepted, conversion stops at the first character that is no
// digit, and text without a number gives 0. Too large a value is held at the 32-bit maximum, so
// "99999999999" becomes 2147483647 even where a long could hold it. An empty text and a missing
// member both pass 0, but the empty text is logged and the missing one is not.
TEST_F(StandardHandlerTest, SessionIsConvertedLikeAtolAndLoggedOnlyWhenItIsAText) {
  FakePlugin* fake = AddFake("Demo");
  const struct {
    std::vector<Member> session;
    // The session as the fake records it among its arguments, after conversion to a number and
    // back to text.
    std::string passed;
    std::vector<LogLine> log;
  } cases[] = {
      {{Text("Session", "12abc")}, "12", {Error("Session: 12")}},
      {{Text("Session", " -5")}, "-5", {Error("Session: -5")}},
      {{Text("Session", "abc")}, "0", {Error("Session: 0")}},
      {{Text("Session", "")}, "0", {Error("Session: 0")}},
      {{Text("Session", "99999999999")}, "2147483647", {Error("Session: 2147483647")}},
      {{}, "0", {}},
      {{Int("Session", 5)}, "0", {}},
      {{Stream("Session", "5")}, "0", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.passed);
    fake->calls.clear();
    const Outcome outcome =
        Call("Logout", std::vector<Member>{Text("OESName", "Demo")} + c.session);
    // A single recorded call also shows that the outcome counted as success, since a failure would
    // add GetErrMessage.
    EXPECT_EQ(fake->calls, (std::vector<FakePlugin::Call>{{"Logout", {c.passed}}}));
    EXPECT_EQ(outcome.log, c.log);
  }
}

TEST_F(StandardHandlerTest, OesNameOfAnotherKindReadsAsEmpty) {
  // Needed for the test to tell the cases apart: if the stream were accepted as a name, "Demo"
  // would be found and would answer in place of "Default".
  AddFake("Demo");
  const Outcome outcome = Call("Logout", {Stream("OESName", "Demo")});
  // "" is not registered, so the "Default" adapter answers.
  EXPECT_EQ(outcome.reply, Status(kNotSupportedCode, ""));
}

// ---- Success: what reaches the adapter and what comes back ----

// Distinct field values, so that a field sent under the wrong key shows.
SignatureInfo FilledInfo() {
  SignatureInfo info;
  info.SealID = "SealID-v";
  info.Version = "Version-v";
  info.VenderID = "VenderID-v";
  // The length is given because the text has a zero byte inside: 8 letters, the zero and "v" make
  // 10. Without it the string would end at "SealData", and a handler that cuts binary data at a
  // zero byte would go unnoticed.
  info.SealData = std::string("SealData\0v", 10);
  info.SealType = "SealType-v";
  info.SealName = "SealName-v";
  info.SealSignCertList = "SealSignCertList-v";
  info.ValidStart = "ValidStart-v";
  info.ValidEnd = "ValidEnd-v";
  info.CreateDate = "CreateDate-v";
  info.SealSignCert = "SealSignCert-v";
  info.SealSignMethod = "SealSignMethod-v";
  info.SealSignature = "SealSignature-v";
  info.AuthCert = "AuthCert-v";
  info.AuthDate = "AuthDate-v";
  info.AuthSignMethod = "AuthSignMethod-v";
  info.SignMethod = "SignMethod-v";
  info.SignValue = std::string("SignValue\0v", 11);
  info.SignTime = "SignTime-v";
  info.DigestValue = "DigestValue-v";
  info.DocProperty = "DocProperty-v";
  info.SignCert = "SignCert-v";
  info.SignVersion = "SignVersion-v";
  return info;
}

// The seal half of the reply to GetSealInfo and GetSignInfo, in reply order, which is not the
// order FilledInfo() sets the fields in: VenderID comes before Version, and SealData comes last.
// With the list below it accounts for all 23 fields filled above, 16 here and 7 there, so a field
// added to one place needs its entry in the other.
const std::vector<Member> kSealFieldMembers = {
    Stream("SealID", "SealID-v"),
    Stream("VenderID", "VenderID-v"),
    Stream("Version", "Version-v"),
    Stream("ValidStart", "ValidStart-v"),
    Stream("ValidEnd", "ValidEnd-v"),
    Stream("SealName", "SealName-v"),
    Stream("SealType", "SealType-v"),
    Stream("SealSignCertList", "SealSignCertList-v"),
    Stream("CreateDate", "CreateDate-v"),
    Stream("SealSignCert", "SealSignCert-v"),
    Stream("SealSignMethod", "SealSignMethod-v"),
    Stream("SealSignature", "SealSignature-v"),
    Stream("AuthCert", "AuthCert-v"),
    Stream("AuthDate", "AuthDate-v"),
    Stream("AuthSignMethod", "AuthSignMethod-v"),
    Stream("SealData", std::string("SealData\0v", 10)),
};

// The signing half. GetRawSignInfo replies these alone although the fake's info has the seal
// fields filled as well; GetSignInfo puts them after the seal fields.
const std::vector<Member> kSignFieldMembers = {
    Stream("SignVersion", "SignVersion-v"),
    Stream("SignMethod", "SignMethod-v"),
    Stream("SignValue", std::string("SignValue\0v", 11)),
    Stream("SignTime", "SignTime-v"),
    Stream("DigestValue", "DigestValue-v"),
    Stream("DocProperty", "DocProperty-v"),
    Stream("SignCert", "SignCert-v"),
};

// Fills the outputs of all operations at once, so a handler that replies a value belonging to
// another operation is caught. The values differ from one another for the same reason, and the
// explicit lengths keep zero bytes inside the binary ones.
void FillOutputs(FakePlugin::Outputs& out) {
  out.seals = {"seal-1", "seal-2"};
  out.certs = {"cert-1"};
  out.seal = std::string("seal\0data", 9);
  // The expected reply is Picture(data, "png", 4, 3), with the last two numbers the other way
  // round from here. Unequal numbers are what make a mix-up visible.
  out.seal_image = {"png", std::string("pic\0ture", 8), 3, 4};
  out.image = std::string("img\0bytes", 9);
  out.image_type = "jpg";
  out.width = 5;
  out.height = 6;
  out.info = FilledInfo();
  out.signature = std::string("sig\0nature", 10);
  out.date_time = "2024-01-02 03:04:05";
  out.sign_method = std::string("SM2\0tail", 8);  // a text ends at its first zero byte
  out.digest_method = "SM3";
  out.digest = std::string("dig\0est", 7);
  // The two handles differ so that swapping them shows, both in the reply of Degist_Init and in
  // the arguments of the later digest steps.
  out.digest_handle = 11;
  out.digest_handle_i = 22;
  out.cert = std::string("cert\0bytes", 10);
  out.time_stamp = std::string("ts\0token", 8);
  out.time_stamp_digest = "ts-digest";
  out.time_stamp_sign_time = "ts-time";
  out.time_stamp_sign_cert = "ts-cert";
  // The length of 4 takes in the closing zero byte, which has to arrive in the ExtendParam stream
  // along with the inner one.
  out.param_names = std::string("a\0b\0", 4);
  out.auth_cert = std::string("auth\0cert", 9);
  out.last_update = "2024-01-01";
  out.next_update = "2024-02-01";
  out.error_message = "never asked";
}

// The request, the adapter call and the reply of one successful method. The arguments in
// expected_call stand in the adapter's order, which often differs from the order of the request
// members, and reply is the complete reply including the status pair.
struct SuccessCase {
  std::string method;
  std::vector<Member> own_members;  // besides OESName "Demo" and Session "7"
  FakePlugin::Call expected_call;
  std::vector<Member> reply;
};

// For the usual layout, with the status pair in front. Replies that put their results first, those
// of GetSealInfo, Degist_Final, GetRawSignInfo and GetSignInfo, are written out with Status(0) at
// the end instead.
std::vector<Member> Ok(const std::vector<Member>& results) { return Status(0) + results; }

// The rows record several argument rules. Login takes the password before the user name and the
// session last. The digest steps take DigestHandle_I before DigestHandle, so 11 and 22 arrive as
// "22", "11". VerifyOnline is reduced to a flag, so 7 arrives as "1", while RegFlag 9 stays "9".
// The empty strings in Sign, RawSign and Verify stand for arguments the request does not supply.
// MethodListCoversEveryHandlerOnce does not look at this table, so a new handler's row has to be
// remembered.
const std::vector<SuccessCase>& SuccessCases() {
  static const std::vector<SuccessCase> cases = {
      {"CloseSession", {}, {"CloseSession", {"7"}}, Ok({})},
      {"Login",
       {Text("usr.UserName", "alice"), Text("PassWord", "pw")},
       {"Login", {"pw", "alice", "7"}},
       Ok({})},
      {"Logout", {}, {"Logout", {"7"}}, Ok({})},
      {"GetSealList", {}, {"GetSealList", {"7"}}, Ok({List({"seal-1", "seal-2"})})},
      {"GetUserSealList",
       {Text("UserID", "bob")},
       {"GetUserSealList", {"7", "bob"}},
       Ok({List({"seal-1", "seal-2"})})},
      {"GetSeal",
       {Stream("SealID", std::string("id\0x", 4))},
       {"GetSeal", {"7", std::string("id\0x", 4)}},
       Ok({Stream("SealData", std::string("seal\0data", 9))})},
      {"GetSealImage",
       {Int("RegFlag", 9), Stream("SealID", "id")},
       {"GetSealImageById", {"7", "id", "9"}},
       Ok(Picture(std::string("pic\0ture", 8), "png", 4, 3))},
      {"GetSealInfo",
       {Text("SealID", "sid"), Stream("SealData", "sd"), Stream("SignatureValue", "sv")},
       {"GetSealInfo", {"7", "sv", "sd", "sid"}},
       kSealFieldMembers + Status(0)},
      {"CancelSeal",
       {Stream("SignatureValue", std::string("sv\0x", 4))},
       {"CancelSeal", {"7", std::string("sv\0x", 4)}},
       Ok({})},
      {"Sign",
       {Stream("SignTime", "st"), Stream("DigestData", "dd"), Stream("SealID", "si"),
        Stream("DocProperty", "dp"), Stream("SignMethod", "sm")},
       {"Sign", {"7", "si", "dp", "dd", "st", "sm", "", "", ""}},
       Ok({Stream("SignatureValue", std::string("sig\0nature", 10))})},
      {"RawSign",
       {Stream("SignTime", "st"), Stream("DigestData", "dd"), Stream("SealID", "si"),
        Stream("DocProperty", "dp"), Stream("SignMethod", "sm")},
       {"RawSign", {"7", "si", "dp", "dd", "st", "sm", "", "", ""}},
       Ok({Stream("SignatureValue", std::string("sig\0nature", 10))})},
      {"Verify",
       {Int("VerifyOnline", 7), Stream("SignTime", "st"), Stream("DigestData", "dd"),
        Stream("SealData", "sd"), Stream("DocProperty", "dp"), Stream("SignMethod", "sm"),
        Stream("SignatureValue", "sv")},
       {"Verify", {"7", "sd", "dp", "dd", "sm", "st", "sv", "", "", "", "", "1"}},
       Ok({})},
      {"GetSignDateTime",
       {},
       {"GetSignDateTime", {"7"}},
       Ok({Text("SignTime", "2024-01-02 03:04:05")})},
      {"GetSignMethod", {}, {"GetSignMethod", {"7"}}, Ok({Text("SignMethod", "SM2")})},
      {"GetDigestMethod", {}, {"GetDigestMethod", {"7"}}, Ok({Text("DigestMethod", "SM3")})},
      {"Digest",
       {Stream("DigestMethod", "dm"), Stream("DigestData", "dd")},
       {"Digest", {"7", "dd", "dm"}},
       Ok({Stream("DigestValue", std::string("dig\0est", 7))})},
      {"Degist_Init",
       {Stream("DigestMethod", std::string("d\0m", 3))},
       {"DigestInit", {"7", std::string("d\0m", 3)}},
       Ok({Text("DigestHandle", "11"), Text("DigestHandle_I", "22")})},
      {"Degist_Update",
       {Text("DigestHandle", "11"), Text("DigestHandle_I", "22"), Stream("DigestMethod", "dm"),
        Stream("DigestData", std::string("d\0d", 3))},
       {"DigestUpdate", {"7", "22", "11", std::string("d\0d", 3)}},
       Ok({})},
      {"Degist_Final",
       {Text("DigestHandle", "11"), Text("DigestHandle_I", "22")},
       {"DigestFinal", {"7", "22", "11"}},
       std::vector<Member>{Stream("DigestValue", std::string("dig\0est", 7))} + Status(0)},
      {"GetRawSignInfo",
       {Stream("SignValue", "sv")},
       {"GetRawSignInfo", {"7", "sv"}},
       kSignFieldMembers + Status(0)},
      {"GetSignInfo",
       {Stream("SignatureValue", "sv")},
       {"GetSignInfo", {"7", "sv"}},
       kSealFieldMembers + kSignFieldMembers + Status(0)},
      {"GetSignImage",
       {Int("RegFlag", 9), Stream("SignatureValue", "sv"), Stream("ExtendParam", "ep")},
       {"GetSignImage", {"7", "sv", "ep", "9"}},
       Ok(Picture(std::string("img\0bytes", 9), "jpg", 6, 5))},
      {"GetCertList", {}, {"GetCertList", {"7"}}, Ok({List({"cert-1"})})},
      {"GetCert",
       {Text("CertID", "c1")},
       {"GetCert", {"7", "c1"}},
       Ok({Stream("SignCert", std::string("cert\0bytes", 10))})},
      {"VerifyCertChains",
       {Stream("SignCert", "sc"), {"VerifyOnline", 'b', "true", {}}, Text("SignTime", "st")},
       {"VerifyCertChains", {"7", "sc", "st", "1"}},
       Ok({Stream("AuthCert", std::string("auth\0cert", 9))})},
      {"VerifyCertCRL",
       {Stream("SignCert", "sc"), Text("SignTime", "st")},
       {"VerifyCertCRL", {"7", "sc", "st"}},
       Ok({Stream("AuthCert", std::string("auth\0cert", 9)), Text("LastUpdate", "2024-01-01"),
           Text("NextUpdate", "2024-02-01")})},
      {"GetTimeStamp",
       {Stream("DigestData", "dd")},
       {"GetTimeStamp", {"7", "dd"}},
       Ok({Stream("TimeStampValue", std::string("ts\0token", 8))})},
      {"GetTimeStampInfo",
       {Stream("TimeStampValue", "tv")},
       {"GetTimeStampInfo", {"7", "tv"}},
       Ok({Stream("DigestData", "ts-digest"), Stream("SignTime", "ts-time"),
           Stream("SignCert", "ts-cert")})},
      {"VerifyTimeStamp",
       {Stream("DigestData", "dd"), Stream("TimeStampValue", "tv")},
       {"VerifyTimeStamp", {"7", "dd", "tv"}},
       Ok({})},
      {"GetParamNameList",
       {},
       {"GetParamNameList", {"7"}},
       Ok({Stream("ExtendParam", std::string("a\0b\0", 4))})},
      {"SetExtendParam",
       {Stream("ExtendParam", "name"), Stream("ExtendParamValue", "value")},
       {"SetExtendParam", {"7", "name", "value"}},
       Ok({})},
  };
  return cases;
}

TEST_F(StandardHandlerTest, SuccessHandsTheRequestToTheAdapterAndRepliesItsResults) {
  FakePlugin* fake = AddFake("Demo");
  // Filled once for the whole loop; between methods nothing but the call list is reset.
  FillOutputs(fake->out);
  for (const SuccessCase& c : SuccessCases()) {
    SCOPED_TRACE(c.method);
    fake->calls.clear();
    const Outcome outcome =
        Call(c.method,
             std::vector<Member>{Text("OESName", "Demo"), Text("Session", "7")} + c.own_members);
    // Exactly one call is allowed, so this also proves that no error message was fetched.
    EXPECT_EQ(fake->calls, std::vector<FakePlugin::Call>{c.expected_call});
    EXPECT_EQ(outcome.reply, c.reply);
  }
}

// A missing or wrongly typed member reaches the adapter as an empty string, and the call is still
// made. The expected kind depends on the method: SealID is a stream for GetSeal but a text for
// GetSealInfo, and SignTime is a stream for Sign but a text for VerifyCertChains. A missing
// VerifyOnline arrives as "0".
TEST_F(StandardHandlerTest, StreamsOfTheRequestAreOptionalAndTextsOfAnotherKindAreEmpty) {
  FakePlugin* fake = AddFake("Demo");
  const struct {
    std::string method;
    std::vector<Member> own_members;
    FakePlugin::Call expected_call;
  } cases[] = {
      {"Sign", {}, {"Sign", {"7", "", "", "", "", "", "", "", ""}}},
      {"GetTimeStamp", {}, {"GetTimeStamp", {"7", ""}}},
      {"SetExtendParam", {Stream("ExtendParam", "name")}, {"SetExtendParam", {"7", "name", ""}}},
      {"GetSealInfo",
       {Stream("SealID", "id"), Text("SealData", "sd")},
       {"GetSealInfo", {"7", "", "", ""}}},
      {"GetUserSealList", {Int("UserID", 3)}, {"GetUserSealList", {"7", ""}}},
      {"Login", {}, {"Login", {"", "", "7"}}},
      {"CancelSeal", {}, {"CancelSeal", {"7", ""}}},
      {"GetCert", {Stream("CertID", "c1")}, {"GetCert", {"7", ""}}},
      {"VerifyCertChains",
       {Stream("SignTime", "st"), Text("SignCert", "sc")},
       {"VerifyCertChains", {"7", "", "", "0"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    fake->calls.clear();
    Call(c.method,
         std::vector<Member>{Text("OESName", "Demo"), Text("Session", "7")} + c.own_members);
    // The reply is not checked here, since the fake's outputs were not filled; what matters is the
    // arguments.
    EXPECT_EQ(fake->calls, std::vector<FakePlugin::Call>{c.expected_call});
  }
}

// ---- Every method on the "Default" adapter ----

TEST_F(StandardHandlerTest, MethodListCoversEveryHandlerOnce) {
  // Gathers the names from both lists. An insert that reports false means a name was listed twice,
  // either within the table or once in each list.
  std::set<std::string> covered;
  for (const StandardMethod& method : StandardMethods()) {
    EXPECT_TRUE(covered.insert(method.name).second) << method.name;
  }
  // The methods with steps of their own are checked in the other handler tests.
  for (const char* own : {"GetOESPlugins", "GetOESInfo", "StartOESPlugin", "CloseOESPlugin",
                          "ShutDownServer", "OpenSession", "HasFunc", "GetErrorMessage"}) {
    EXPECT_TRUE(covered.insert(own).second) << own;
  }
  std::set<std::string> all;
  for (const auto& [name, handler] : HandlersByName()) all.insert(name);
  // Comparing the sets catches both directions: a handler that no list mentions, and a listed name
  // that has no handler.
  EXPECT_EQ(covered, all);
  // The 31 standard methods and the 8 with steps of their own. The fixed count also notices a
  // handler that was removed together with its entry in the lists.
  EXPECT_EQ(all.size(), 39u);
}

// These replies do not follow the standard layout. CloseOESPlugin does not fall back to "Default"
// for an unknown name, and it reports the failure without logging it. OpenSession succeeds and
// replies session 1, not the 7 it was sent. GetErrorMessage replies StatusMsg with no status pair,
// and the plugin list is one unnamed string holding JSON.
TEST_F(StandardHandlerTest, MethodsWithStepsOfTheirOwnOnTheDefaultAdapter) {
  const struct {
    std::string method;
    std::vector<Member> request;
    std::vector<Member> reply;
    std::string stdout_text;
    std::vector<LogLine> log;
  } cases[] = {
      {"GetOESPlugins",
       {},
       {{"", 's', SignWrapper::MapToJsonText({{"0", "Default"}}), {}}},
       LineOf("GetOESPlugins"),
       {Info("Default")}},
      {"GetOESInfo", {}, {List({})}, LineOf("GetOESInfo"), {}},
      {"StartOESPlugin",
       {Text("OESPluginPath", "/nowhere/lib.so")},
       Status(-1, "no such file"),
       LineOf("StartOESPlugin", "Begin") + LineOf("StartOESPlugin", "End"),
       {Warn("StartOESPlugin refused /nowhere/lib.so: no such file")}},
      {"CloseOESPlugin",
       {Text("OESName", "Nobody")},
       Status(-1, "No Find OESName: Nobody"),
       "",
       {}},
      {"ShutDownServer", {Text("OESName", "Nobody")}, {}, "", {}},
      {"OpenSession",
       {Text("OESName", "Nobody"), Text("Session", "7")},
       Status(0) + std::vector<Member>{Text("Session", "1")},
       LineOf("OpenSession"),
       {Error("[Nobody] OpenSession: 1")}},
      {"HasFunc",
       {Positional("OESV4_Sign"), Text("OESName", "Default")},
       {Bool(false)},
       LineOf("HasFunc"),
       {}},
      {"GetErrorMessage",
       {Text("OESName", "Nobody"), Text("Session", "7"), Int("StatusCode", 5)},
       {Text("StatusMsg", "")},
       "",
       {Error("Session: 7")}},
  };
  // The cases run in sequence on one fixture, so those listed after ShutDownServer also show that
  // handlers still answer once it has been called.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    const Outcome outcome = Call(c.method, c.request);
    EXPECT_EQ(outcome.reply, c.reply);
    EXPECT_EQ(outcome.stdout_text, c.stdout_text);
    EXPECT_EQ(outcome.log, c.log);
  }
}

}  // namespace
}  // namespace handler_test
