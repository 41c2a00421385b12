// The OESAPI adapter's own behaviour. What it shares with the adapters of the
// other generations is tested by the conformance suite
// (adapters/adapter_conformance_test.cc, with tests/oesapi_conformance_traits.h).
#include "adapters/oesapi_plugin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <functional>
#include <iomanip>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/adapter_test_support.h"
#include "tests/log_recorder.h"
#include "tests/oesapi_conformance_traits.h"
#include "tests/oesapi_test_provider.h"

namespace {

using namespace adapter_test;
using namespace std::string_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kProviderName = OESAPIDatedTraits::kProviderName;
// The provider's special result as a plain number, so that it can be put into the JSON scripts.
// The signature-info tests repeat it as text inside their scripts, and both have to change
// together.
constexpr int32_t kNothingToReport = 17895697;
const std::string kEmptyMessage = "GetErrMessage return ErrorMessage Is Empty.";

std::string ErrorLine(const std::string& function, int code, const std::string& message) {
  return ProviderErrorLine(kProviderName, function, code, message);
}

// Gives each test an adapter that logs to the shared recorder and a provider library whose answers
// come from a JSON script. The provider records the calls it receives, so a test can compare the
// result, the log and the exact arguments.
class OESAPIPluginTest : public ScriptedProviderTest {
 protected:
  // The recorder is reached through static functions and outlives a test, so lines left by an
  // earlier one have to be removed.
  void SetUp() override {
    LogRecorder::Clear();
    adapter_->SetLogCallback(&LogRecorder::Callback);
  }

  // Scripts the `variant` library and loads a new adapter from it; the log
  // and the provider's record are empty afterwards.
  void Load(const std::string& script, const char* variant = OESAPITestProvider::kDated) {
    // A used adapter cannot be loaded again with another library, because Load returns early once
    // one is held. Replacing the adapter also unloads the previous library.
    adapter_ = std::make_unique<CRF_OESAPIPlugin>();
    LoadFrom(*adapter_, OESAPITestProvider::Path(variant), script);
  }

  // Exists before any Load, for the tests that set the path and call the adapter's own Load to see
  // its log lines.
  std::unique_ptr<CRF_OESAPIPlugin> adapter_ = std::make_unique<CRF_OESAPIPlugin>();
};

// ---- Loading ----

TEST_F(OESAPIPluginTest, LoadReadsTheProviderTextsAndResolvesTheExports) {
  const std::string path = OESAPITestProvider::Path();
  OESAPITestProvider provider(path);
  // The company has a zero byte in the middle and the extension is the raw bytes ff 00. Both have
  // to arrive whole, so the adapter must go by the lengths it is told and not stop at a zero.
  ASSERT_TRUE(provider.Script(R"({"OES_GetProviderInfo": {"outputs":
      ["Demo", "Maker\u0000Co", "3", {"hex": "ff00"}]}})"));
  adapter_->SetOESPath(path);

  ASSERT_TRUE(adapter_->Load(OpenedLibrary(adapter_->OESPath())));

  EXPECT_EQ(adapter_->OESName(), "Demo");
  EXPECT_EQ(adapter_->Company(), "Maker\0Co"s);
  EXPECT_EQ(adapter_->ProviderVersion(), "3");
  EXPECT_EQ(adapter_->ProviderExtension(), "\xff\0"s);
  EXPECT_EQ(adapter_->OESVersion(), 3);
  // Nothing is logged while the operation exports are being resolved, so the success line follows
  // the information traces directly.
  EXPECT_EQ(LogRecorder::Lines(), Concat(Concat({{2, "Load strFileName = " + path + " begin"}},
                                                Traces("OES_GetProviderInfo", kQueryTraces)),
                                         {{2, "Load success"}}));
  // The first call passes null buffers to learn the lengths, the second passes buffers of just
  // those sizes: 4 for "Demo", 8 for "Maker", the zero byte and "Co", 1 for "3" and 2 for the raw
  // bytes.
  EXPECT_EQ(provider.TakeRecord(),
            (std::vector<std::string>{
                "OES_GetProviderInfo(out(null,0), out(null,0), out(null,0), out(null,0))",
                "OES_GetProviderInfo(out(buf,4), out(buf,8), out(buf,1), out(buf,2))"}));

  // The exports are resolved: an operation reaches the provider.
  EXPECT_EQ(adapter_->Logout(kSession), 0);
  // The session given to Logout does not appear among the arguments.
  EXPECT_THAT(provider.TakeRecord(), ElementsAre("OES_Logout()"));
}

TEST_F(OESAPIPluginTest, LoadFailsWithoutProviderInformation) {
  // Each case stops Load at a different step. Comparing the whole log fixes the order of the
  // lines, which differs between the first and the second information call.
  struct Case {
    const char* what;
    const char* variant;
    std::string script;
    std::vector<Line> after_begin;    // the lines after "Load strFileName = ... begin"
    std::vector<std::string> record;  // the calls the provider received
  };
  const std::string unloaded = "UnLoad oes success: ";
  // The error-text export is not resolved yet, so its absence is all the
  // error text there is.
  const Line no_error_text = {0, "OES_GetErrMessage failed"};
  const std::string first_call =
      "OES_GetProviderInfo(out(null,0), out(null,0), out(null,0), out(null,0))";
  // The scripted results are used in call order: [5] fails the length call, [0, 6] lets it pass
  // and fails the one that fetches the texts. With no outputs scripted, the second call still gets
  // real buffers, of size 0.
  const Case cases[] = {
      {"no information export",
       OESAPITestProvider::kNoInfo,
       "{}",
       {{0, "Load OES_GetProviderInfo failed"}, {2, unloaded}},
       {}},
      {"first call fails: its end trace, then the error text before the failure line",
       OESAPITestProvider::kDated,
       R"({"OES_GetProviderInfo": {"results": [5]}})",
       {{2, "OES_GetProviderInfo first begin"},
        {2, "OES_GetProviderInfo first end"},
        no_error_text,
        {0, "Load OES_GetProviderInfo first failed"},
        {2, unloaded}},
       {first_call}},
      {"second call fails: no end trace, the failure line before the error text",
       OESAPITestProvider::kDated,
       R"({"OES_GetProviderInfo": {"results": [0, 6]}})",
       {{2, "OES_GetProviderInfo first begin"},
        {2, "OES_GetProviderInfo first end"},
        {2, "OES_GetProviderInfo second begin"},
        {0, "Load OES_GetProviderInfo second failed"},
        no_error_text,
        {2, unloaded}},
       {first_call, "OES_GetProviderInfo(out(buf,0), out(buf,0), out(buf,0), out(buf,0))"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = OESAPITestProvider::Path(c.variant);
    OESAPITestProvider provider(path);
    ASSERT_TRUE(provider.Script(c.script));
    // Each case needs an adapter that has never been loaded. The log is cleared after the setup,
    // so that the comparison covers Load alone.
    CRF_OESAPIPlugin adapter;
    adapter.SetLogCallback(&LogRecorder::Callback);
    adapter.SetOESPath(path);
    LogRecorder::Clear();

    EXPECT_FALSE(adapter.Load(OpenedLibrary(adapter.OESPath())));

    EXPECT_EQ(LogRecorder::Lines(),
              Concat({{2, "Load strFileName = " + path + " begin"}}, c.after_begin));
    EXPECT_EQ(provider.TakeRecord(), c.record);
    EXPECT_EQ(adapter.OESName(), "");
    LogRecorder::Clear();
    // The refusal and its log line show that the failed Load let the library go, beyond just
    // returning false.
    EXPECT_FALSE(adapter.HasFunc("OES_Sign"));
    EXPECT_THAT(LogRecorder::Lines(), ElementsAre(Line{0, "m_hPlugin is NULL"}));
  }
}

TEST_F(OESAPIPluginTest, AProviderNameCutShortIsReported) {
  const std::string path = OESAPITestProvider::Path();
  OESAPITestProvider provider(path);
  // The provider announces 9 bytes but the name ends at the zero byte after 4. That difference is
  // worth a level 1 line, yet Load succeeds and keeps "Demo".
  ASSERT_TRUE(provider.Script(R"({"OES_GetProviderInfo": {"outputs": ["Demo\u0000tail"]}})"));
  adapter_->SetOESPath(path);

  ASSERT_TRUE(adapter_->Load(OpenedLibrary(adapter_->OESPath())));

  EXPECT_EQ(adapter_->OESName(), "Demo");
  EXPECT_THAT(LogRecorder::Lines(), Contains(Line{1, "OES ProviderName Length"}));
}

// ---- The two layouts ----

TEST_F(OESAPIPluginTest, SigningAndVerifyingFollowTheProvidersLayout) {
  // Runs four operations against both variants of the provider. The run function builds the
  // request, so one lambda serves the dated and the plain case with equal input.
  struct Case {
    const char* what;
    const char* variant;
    std::function<int32_t(CRF_OESAPIPlugin&)> run;
    std::vector<std::string> calls;  // what the provider records
    std::vector<Line> lines;
  };
  // SignTime is set for both layouts, so its absence from the plain record shows that the adapter
  // drops it. The signature is checked in here because it is local to the lambda.
  const auto sign = [](CRF_OESAPIPlugin& a) {
    std::string signature;
    SignRequest request = ASignRequest();
    request.SignTime = "2024/01/02 03:04:05";
    request.ExtraParam2 = "e2";  // passed by SignBM only
    const int32_t result = a.Sign(kSession, request, &signature);
    EXPECT_EQ(signature, "SIG");
    return result;
  };
  const auto sign_bm = [](CRF_OESAPIPlugin& a) {
    std::string signature;
    SignRequest request = ASignRequest();
    request.SignTime = "2024/01/02 03:04:05";
    request.ExtraParam2 = "e2";
    const int32_t result = a.SignBM(kSession, request, &signature);
    EXPECT_EQ(signature, "SIG");
    return result;
  };
  // The fields holding "not passed" would show up in the provider's record if the adapter
  // forwarded them. VerifyOnline is true here and has to arrive as 1, the last argument.
  const auto verify = [](CRF_OESAPIPlugin& a) {
    VerifyRequest request = AVerifyRequest();
    request.DocProperty = "doc";
    request.SignTime = "2024/01/02 03:04:05";
    request.SealData = "not passed";
    request.SignMethod = "not passed";
    request.ExtraParam1 = "e1";  // passed by VerifyBM only
    request.VerifyOnline = true;
    return a.Verify(kSession, request);
  };
  // VerifyOnline keeps its default and is expected as 0, so the two verify lambdas cover both
  // values of the flag.
  const auto verify_bm = [](CRF_OESAPIPlugin& a) {
    VerifyRequest request = AVerifyRequest();
    request.DocProperty = "doc";
    request.SignTime = "2024/01/02 03:04:05";
    request.SealData = "not passed";
    request.ExtraParam1 = "e1";
    return a.VerifyBM(kSession, request);
  };
  const Line sign_note = {2, "OES_Sign without OES_GetSignDateTime"};
  const Line verify_note = {2, "OESAPI_Verify without OESAPI_GetSignDateTime"};
  // The seal line stands between the first begin and the first end trace, since it is written
  // right after the call opens. It is there once, although the export is called twice.
  const auto signing = [](const std::string& label) {
    return Concat({{2, label + " first begin"}, {2, "sealID Is seal-1"}},
                  Traces(label, {" first end", " second begin", " second end"}));
  };
  const char* dated = OESAPITestProvider::kDated;
  const char* plain = OESAPITestProvider::kPlain;
  // Dated and plain cases come in pairs with the same export name. The plain one has no time
  // argument, starts its log with a note and uses another trace label. The 3 in out(buf,3) is the
  // length of "SIG". Unset extra parameters are recorded as null in their places.
  const Case cases[] = {
      {"Sign, dated",
       dated,
       sign,
       {R"(OES_Sign("seal-1", "doc", "dig", "2024/01/02 03:04:05", out(null,0)))",
        R"(OES_Sign("seal-1", "doc", "dig", "2024/01/02 03:04:05", out(buf,3)))"},
       signing("OES_Sign")},
      {"Sign, plain",
       plain,
       sign,
       {R"(OES_Sign("seal-1", "doc", "dig", out(null,0)))",
        R"(OES_Sign("seal-1", "doc", "dig", out(buf,3)))"},
       Concat({sign_note}, signing("OES_SignNew"))},
      {"SignBM, dated",
       dated,
       sign_bm,
       {R"(OES_Sign_BM("seal-1", "doc", "dig", "2024/01/02 03:04:05", null, "e2", null, out(null,0)))",
        R"(OES_Sign_BM("seal-1", "doc", "dig", "2024/01/02 03:04:05", null, "e2", null, out(buf,3)))"},
       signing("OES_Sign_BM")},
      {"SignBM, plain",
       plain,
       sign_bm,
       {R"(OES_Sign_BM("seal-1", "doc", "dig", null, "e2", null, out(null,0)))",
        R"(OES_Sign_BM("seal-1", "doc", "dig", null, "e2", null, out(buf,3)))"},
       Concat({sign_note}, signing("OES_SignNewBM"))},
      {"Verify, dated",
       dated,
       verify,
       {R"(OES_Verify("sig", "doc", "dig", "2024/01/02 03:04:05", 1))"},
       Traces("OES_Verify", kOnceTraces)},
      {"Verify, plain",
       plain,
       verify,
       {R"(OES_Verify("sig", "doc", "dig", 1))"},
       Concat({verify_note}, Traces("OESAPI_VerifyNew", kOnceTraces))},
      {"VerifyBM, dated",
       dated,
       verify_bm,
       {R"(OES_Verify_BM("sig", "doc", "dig", "2024/01/02 03:04:05", "e1", null, null, 0))"},
       Traces("OES_Verify_BM", kOnceTraces)},
      {"VerifyBM, plain",
       plain,
       verify_bm,
       {R"(OES_Verify_BM("sig", "doc", "dig", "e1", null, null, 0))"},
       Concat({verify_note}, Traces("OESAPI_VerifyNew_BM", kOnceTraces))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One script serves all the cases. The verify exports have no entry in it and so answer with
    // the default, success.
    Load(R"({"OES_Sign": {"outputs": ["SIG"]}, "OES_Sign_BM": {"outputs": ["SIG"]}})", c.variant);

    EXPECT_EQ(c.run(*adapter_), 0);

    EXPECT_EQ(Calls(), c.calls);
    EXPECT_EQ(LogRecorder::Lines(), c.lines);
  }
}

// ---- The provider's "nothing to report" ----

TEST_F(OESAPIPluginTest, NothingToReportIsTurnedIntoEachOperationsAnswer) {
  // kAsIs and kFailure both hand back the provider's number. They differ in the effects: a failure
  // logs an error line and fetches the error text, the other does neither.
  enum class Answer { kOne, kZero, kAsIs, kFailure };
  // Every operation of the conformance tables, by name.
  const std::map<std::string, Answer> answers = {
      {"Login", Answer::kFailure},       {"Logout", Answer::kFailure},
      {"GetSealList", Answer::kOne},     {"GetSealImageById", Answer::kOne},
      {"GetSealInfo", Answer::kOne},     {"Sign", Answer::kOne},
      {"SignBM", Answer::kOne},          {"Verify", Answer::kOne},
      {"VerifyBM", Answer::kOne},        {"VerifySignatureInFile", Answer::kOne},
      {"GetDigestMethod", Answer::kOne}, {"Digest", Answer::kOne},
      {"DigestToBuffer", Answer::kOne},  {"GetSignImage", Answer::kFailure},
      {"DigestInit", Answer::kZero},     {"DigestUpdate", Answer::kZero},
      {"DigestFinal", Answer::kFailure}, {"SetOesEnv", Answer::kAsIs},
      {"CancelSeal", Answer::kOne},      {"ProtectSign", Answer::kOne},
      {"GetSignInfo", Answer::kOne},     {"GetSignDateTime", Answer::kOne},
  };
  const std::string code = std::to_string(kNothingToReport);
  struct Layout {
    const char* variant;
    const std::vector<ProviderOperation>& operations;
  };
  // Both variants are needed because the signing and verifying operations reach different entries
  // of the export table in each.
  for (const Layout& layout :
       {Layout{OESAPITestProvider::kDated, OESAPIDatedTraits::Operations()},
        Layout{OESAPITestProvider::kPlain, OESAPIPlainTraits::Operations()}}) {
    Load("{}", layout.variant);
    for (const ProviderOperation& operation : layout.operations) {
      // An operation added to the conformance tables without an entry in the map stops the test
      // here by name, so at() below cannot throw.
      ASSERT_TRUE(answers.count(operation.name)) << operation.name;
      const Answer answer = answers.at(operation.name);
      std::vector<std::string> result_lists = {"[" + code + "]"};
      // An operation with two calls may get the code from either of them, so it also runs with 0
      // for the length call and the code for the second.
      if (operation.two_call) result_lists.push_back("[0, " + code + "]");
      for (const std::string& results : result_lists) {
        SCOPED_TRACE(std::string(layout.variant) + " " + operation.name + " results " + results);
        // The outputs x, y and z are there to be ignored: an adapter that copied them in spite of
        // the code would fail the check of the texts at the end of the loop. The scripted error
        // text makes the expected error line predictable.
        Script("{\"" + std::string(operation.export_name) + "\": {\"results\": " + results +
               R"(, "outputs": ["x", "y", "z"]}, "OES_GetErrMessage": {"outputs": ["nothing"]}})");
        Outputs outputs;

        const int32_t result = operation.run(*adapter_, outputs);

        const std::map<Answer, int32_t> expected = {{Answer::kOne, 1},
                                                    {Answer::kZero, 0},
                                                    {Answer::kAsIs, kNothingToReport},
                                                    {Answer::kFailure, kNothingToReport}};
        EXPECT_EQ(result, expected.at(answer));
        const std::vector<std::string> calls = Calls();
        const Line error_line = {0, ErrorLine(operation.error_name, kNothingToReport, "nothing")};
        if (answer == Answer::kFailure) {
          EXPECT_THAT(LogRecorder::Lines(), Contains(error_line));
          EXPECT_THAT(calls, Contains(OESAPIDatedTraits::ErrorTextCall(0, kNothingToReport)));
        } else {
          // Stricter than the absence of one line: no level 0 line of any kind may appear, and the
          // provider may not be asked for an error text.
          EXPECT_THAT(LogRecorder::Lines(), Not(Contains(Field(&Line::level, 0))));
          EXPECT_THAT(calls, Not(Contains(StartsWith("OES_GetErrMessage"))));
        }
        // Holds for every answer, including those that count as success: a special result leaves
        // the caller's texts alone.
        ExpectTextsUntouched(outputs);
      }
    }
  }
}

// ---- Single calls ----

TEST_F(OESAPIPluginTest, SingleCallsPassTheirArgumentsWithoutASession) {
  struct Case {
    const char* what;
    std::function<int32_t(CRF_OESAPIPlugin&)> run;
    std::string call;  // what the provider records
    std::vector<Line> lines;
  };
  // Values are chosen so that a wrong argument shows in the record. The password has a zero byte
  // and must not be cut, while the user name and session must not appear. DigestUpdate gets 9 and
  // 42 as its two handles, and the record has to show 9. It is also the one case that expects no
  // log lines.
  const Case cases[] = {
      {"Login", [](CRF_OESAPIPlugin& a) { return a.Login("pa\0ss"s, "alice", kSession); },
       R"(OES_Login("pa\x00ss"))", Traces("OESAPI_Login", kOnceTraces)},
      {"Logout", [](CRF_OESAPIPlugin& a) { return a.Logout(kSession); }, "OES_Logout()",
       Traces("OESAPI_Logout", kOnceTraces)},
      {"CancelSeal", [](CRF_OESAPIPlugin& a) { return a.CancelSeal(kSession, Data("sig"), 3); },
       R"(OES_CancelSeal("sig"))", Traces("OES_CancelSeal", kOnceTraces)},
      {"SetOesEnv", [](CRF_OESAPIPlugin& a) { return a.SetOesEnv(1, -2); }, "OES_SetOesEnv(1, -2)",
       Traces("OESAPI_SetOesEnv", kOnceTraces)},
      {"VerifySignatureInFile",
       [](CRF_OESAPIPlugin& a) { return a.VerifySignatureInFile(1, -2, 3, 4); },
       "OES_VerifySignatureInFile(1, -2, 3, 4)", Traces("OES_VerifySignatureInFile", kOnceTraces)},
      {"DigestInit writes handle I only",
       [](CRF_OESAPIPlugin& a) {
         // The provider writes the scripted 42 to the first handle. The -3 is a marker that has to
         // survive, as this generation leaves the second handle alone.
         int32_t handle_i = 0;
         int32_t handle = -3;
         const int32_t result = a.DigestInit(kSession, Data("sm3"), 3, &handle_i, &handle);
         EXPECT_EQ(handle_i, 42);
         EXPECT_EQ(handle, -3);
         return result;
       },
       R"(OES_Digest_Init("sm3", &))", Traces("OESAPIDegistInit", kOnceTraces)},
      {"DigestUpdate passes handle I",
       [](CRF_OESAPIPlugin& a) { return a.DigestUpdate(kSession, 9, 42, Data("chunk"), 5); },
       R"(OES_Digest_Update(9, "chunk"))",
       {}},
  };
  Load(R"({"OES_Digest_Init": {"values": [42]}})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases share one loaded adapter, so lines from the case before have to go.
    LogRecorder::Clear();

    EXPECT_EQ(c.run(*adapter_), 0);

    EXPECT_THAT(Calls(), ElementsAre(c.call));
    EXPECT_EQ(LogRecorder::Lines(), c.lines);
  }
}

TEST_F(OESAPIPluginTest, LoginAndLogoutKeepTheStateAndReportFailuresAfterTheEndTrace) {
  struct Case {
    const char* what;
    std::function<int32_t(CRF_OESAPIPlugin&)> run;
    const char* label;
    bool logged_in_after_success;
  };
  // The order matters: Logout starts from the state that the Login case left, logged in, so its
  // first run has something to clear.
  const Case cases[] = {
      {"Login", [](CRF_OESAPIPlugin& a) { return a.Login("pw", "alice", kSession); },
       "OESAPI_Login", true},
      {"Logout", [](CRF_OESAPIPlugin& a) { return a.Logout(kSession); }, "OESAPI_Logout", false},
  };
  // Each export answers 0 on its first call and 9 on its second, which gives every case one
  // success followed by one failure.
  Load(R"({"OES_Login": {"results": [0, 9]}, "OES_Logout": {"results": [0, 9]}})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogRecorder::Clear();
    EXPECT_EQ(c.run(*adapter_), 0);
    EXPECT_EQ(adapter_->LoggedIn(), c.logged_in_after_success);

    LogRecorder::Clear();
    EXPECT_EQ(c.run(*adapter_), 9);

    // The flag still holds what the successful run set, true for Login and false for Logout, so a
    // failure changes it in neither direction.
    EXPECT_EQ(adapter_->LoggedIn(), c.logged_in_after_success);
    const std::string label = c.label;
    // The order is the call's own traces, the level 1 note, the request for the error text and
    // then the error line. No error text is scripted, so its length is 0, the second call for it
    // is skipped and the fixed text is used.
    EXPECT_EQ(LogRecorder::Lines(),
              Concat(Traces(label, kOnceTraces),
                     Concat({{1, label + " failed"}},
                            Concat(Traces("OES_GetErrMessage", {" first begin", " first end"}),
                                   {{0, ErrorLine(label, 9, kEmptyMessage)}}))));
  }
}

// ---- Seals ----

TEST_F(OESAPIPluginTest, SealListsAreTracedWithoutUtf8Reports) {
  // Zero bytes separate the names. The list begins with one and has two in a row in the middle,
  // and neither these nor the final one may produce an empty name: 14 bytes give two seals.
  Load(R"({"OES_GetSealList": {"outputs": [{"hex": "007365616c2d310000736561ff00"}]}})");
  std::vector<std::string> seals = {"earlier"};

  EXPECT_EQ(adapter_->GetSealList(kSession, &seals), 0);

  // The new names are added after "earlier". The second one is not valid UTF-8, but it is kept,
  // and the log has no error line for it.
  EXPECT_THAT(seals, ElementsAre("earlier", "seal-1", "sea\xff"));
  EXPECT_EQ(LogRecorder::Lines(),
            Concat(Traces("OES_GetSealList", kQueryTraces),
                   {{2, "sealList: ["}, {2, "seal-1"}, {2, "sea\xff"}, {2, "]"}}));
  EXPECT_THAT(Calls(), ElementsAre("OES_GetSealList(out(null,0))", "OES_GetSealList(out(buf,14))"));
}

TEST_F(OESAPIPluginTest, SealImageByIdTracesTheSealAndFillsTheRecord) {
  // Both outputs have a zero byte inside. The picture keeps all 4 bytes, while the type is fetched
  // with its 8 bytes and cut to "PNG" afterwards. The two values answer the width and height
  // pointers.
  Load(R"({"OES_GetSealImage": {"outputs": ["im\u0000g", "PNG\u0000junk"], "values": [10, 20]}})");
  SealImage image;

  EXPECT_EQ(adapter_->GetSealImageById(kSession, "seal-1", 3, &image), 0);

  EXPECT_EQ(image.SealPictureData, "im\0g"s);
  EXPECT_EQ(image.SealPictureType, "PNG");  // up to its first zero byte
  EXPECT_EQ(image.SealPictureWidth, 10);
  EXPECT_EQ(image.SealPictureHeight, 20);
  // The seal line belongs to the first call alone, as in signing.
  EXPECT_EQ(LogRecorder::Lines(),
            Concat({{2, "OES_GetSealImage first begin"}, {2, "sealID is seal-1"}},
                   Traces("OES_GetSealImage", {" first end", " second begin", " second end"})));
  // The render flag 3 is not among the arguments. An & in the record stands for a pointer to a
  // number, passed in both calls.
  EXPECT_THAT(Calls(), ElementsAre(R"(OES_GetSealImage("seal-1", out(null,0), out(null,0), &, &))",
                                   R"(OES_GetSealImage("seal-1", out(buf,4), out(buf,8), &, &))"));
}

TEST_F(OESAPIPluginTest, SignImageHandsOverBothBuffersAndNamesNoType) {
  struct Case {
    const char* what;
    std::string type_answer;  // script answer for the type output
    std::string type;         // what the caller receives
  };
  const Case cases[] = {
      {"type given", R"("PNG")", "PNG"},
      // The provider's empty type stays empty: this generation tells none.
      {"no type", R"("")", ""},
  };
  // The data ends in two zero bytes, so an adapter that measured it as a C string would return too
  // short an image.
  const std::string png = "\x89PNG\r\n\x1a\n\0\0"s;
  Load("{}");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Script(R"({"OES_GetSignImage": {"outputs": [{"hex": ")" + Hex(png) + "\"}, " + c.type_answer +
           R"(], "values": [64, 48]}})");
    // type_length starts at -1 so that an empty type has to be reported by writing 0, not by
    // leaving the variable alone.
    OwnedBuffer image, type;
    int image_length = 0, type_length = -1;
    int32_t width = 0, height = 0;

    // The render parameters and flag are not passed.
    EXPECT_EQ(adapter_->GetSignImage(kSession, Data("sig"), 3, Data("{}"), 2, 1, &image,
                                     &image_length, &type, &type_length, &width, &height),
              0);

    ASSERT_NE(image, nullptr);
    // An empty type still comes as a buffer, not as null, so a caller can read its closing zero
    // byte.
    ASSERT_NE(type, nullptr);
    // Reads one byte past the reported length: the buffer ends in a zero byte that the length does
    // not count.
    EXPECT_EQ(Bytes(image, image_length + 1), png + '\0');
    EXPECT_EQ(Bytes(type, type_length + 1), c.type + '\0');
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 48);
    EXPECT_EQ(LogRecorder::Lines(), Traces("OESAPI_GetSignImage", kQueryTraces));
    const std::string first_call = R"(OES_GetSignImage("sig", out(null,0), out(null,0), &, &))";
    EXPECT_THAT(Calls(), ElementsAre(first_call, "OES_GetSignImage(\"sig\", out(buf," +
                                                     std::to_string(png.size()) + "), out(buf," +
                                                     std::to_string(c.type.size()) + "), &, &)"));
  }
}

TEST_F(OESAPIPluginTest, AFailedSignImageLeavesTheCallersImageAloneAndNoType) {
  // The length call succeeds and the second fails with 7, the point where the adapter already has
  // buffers and could hand over a half-filled one.
  Load(R"({"OES_GetSignImage": {"results": [0, 7], "outputs": ["img", "PNG"]}})");
  OwnedBuffer image = std::make_unique<unsigned char[]>(1);
  // The plain pointer is kept to show that the caller still has the same buffer, and not merely
  // some buffer.
  const unsigned char* const callers_image = image.get();
  OwnedBuffer type = std::make_unique<unsigned char[]>(1);
  int image_length = -1, type_length = 0;
  int32_t width = 0, height = 0;

  EXPECT_EQ(adapter_->GetSignImage(kSession, Data("sig"), 3, nullptr, 0, 0, &image, &image_length,
                                   &type, &type_length, &width, &height),
            7);

  // The two outputs behave differently on failure: the type buffer the caller brought is gone,
  // while the image and its length are as before.
  EXPECT_EQ(type, nullptr);
  EXPECT_EQ(image.get(), callers_image);
  EXPECT_EQ(image_length, -1);
}

// ---- Signature and seal descriptions ----

TEST_F(OESAPIPluginTest, SealInfoFillsNineFieldsAndTestsEightOfThemForUtf8) {
  using S = SignatureInfo;
  // Member pointers in the order of the export's outputs, so that index i links a scripted value,
  // the field it belongs in and its log line. The order must match the adapter's call.
  const std::vector<std::string S::*> outputs = {&S::SealID,   &S::Version,    &S::VenderID,
                                                 &S::SealType, &S::SealName,   &S::ValidStart,
                                                 &S::ValidEnd, &S::CreateDate, &S::SealSignCert};
  // Output i is the byte 0xff (never valid UTF-8 alone) and the i-th letter.
  auto value = [](size_t i) { return std::string("\xff") + static_cast<char>('a' + i); };
  std::string answers;
  for (size_t i = 0; i < outputs.size(); ++i) {
    // Hex is used because a byte like 0xff cannot stand alone in the script's text.
    answers += (i == 0 ? "" : ", ") + ("{\"hex\": \"" + Hex(value(i)) + "\"}");
  }
  Load(R"({"OES_GetSealInfo": {"outputs": [)" + answers + "]}}");
  Outputs out;

  // Only the signature goes to the provider.
  EXPECT_EQ(adapter_->GetSealInfo(kSession, "sig", "seal data", "seal id", &out.info), 0);

  std::vector<Line> expected_lines = Traces("OES_GetSealInfo", kQueryTraces);
  // An invalid text is stored all the same. Each field but the certificate gives one error line,
  // and these follow the traces in output order.
  for (size_t i = 0; i < outputs.size(); ++i) {
    EXPECT_EQ(out.info.*outputs[i], value(i)) << "output " << i;
    if (outputs[i] != &S::SealSignCert) expected_lines.push_back({0, NotUtf8Line(value(i))});
  }
  // Walks over the known text fields of the record and requires those that are not outputs of this
  // export to be as they were.
  for (auto field : kInfoFields) {
    if (std::find(outputs.begin(), outputs.end(), field) == outputs.end()) {
      EXPECT_EQ(out.info.*field, kUntouched);
    }
  }
  EXPECT_EQ(LogRecorder::Lines(), expected_lines);
  std::string first_call = R"(OES_GetSealInfo("sig")";
  for (size_t i = 0; i < outputs.size(); ++i) first_call += ", out(null,0)";
  first_call += ")";
  // Each value is 2 bytes long, 0xff and a letter, so the second call repeats the first with
  // buffers of size 2 in place of the nine null ones.
  EXPECT_THAT(Calls(), ElementsAre(first_call, SecondCall(first_call, 2)));
}

TEST_F(OESAPIPluginTest, SignInfoFillsTheSignatureFieldsAndThenTheSealFields) {
  using S = SignatureInfo;
  const std::vector<std::string S::*> signature_fields = {
      &S::SignVersion, &S::SignTime, &S::DigestValue, &S::DocProperty, &S::SignCert, &S::SignValue};
  const std::vector<std::string> signature_values = {"1", "2024", "dg", "doc", "cert", "value"};
  const std::vector<std::string S::*> seal_fields = {
      &S::SealID,     &S::Version,  &S::VenderID,   &S::SealType,    &S::SealName,
      &S::ValidStart, &S::ValidEnd, &S::CreateDate, &S::SealSignCert};
  const std::vector<std::string> seal_values = {"seal-1", "4",    "vendor", "1",       "Name",
                                                "2020",   "2030", "2019",   "sealcert"};
  const std::string sign_info_answer =
      R"({"outputs": ["1", "2024", "dg", "doc", "cert", "value"]})";
  const std::string seal_info_answer =
      R"({"outputs": ["seal-1", "4", "vendor", "1", "Name", "2020", "2030", "2019", "sealcert"]})";
  struct Case {
    const char* what;
    std::string seal_info_script;
    int32_t result;
    bool seal_fields_filled;
  };
  // The signature part succeeds in all three cases and the seal part decides the result: 0, the
  // provider's own 8, or 1 for the code that means nothing to report.
  const Case cases[] = {
      {"both succeed", seal_info_answer, 0, true},
      {"the seal part fails", R"({"results": [8]})", 8, false},
      {"the seal part has nothing to report", R"({"results": [17895697]})", 1, false},
  };
  Load("{}");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Script(R"({"OES_GetSignInfo": )" + sign_info_answer + R"(, "OES_GetSealInfo": )" +
           c.seal_info_script + "}");
    Outputs out;

    // The signature has a zero byte inside, to show that both exports get it in full and not just
    // its first letter.
    EXPECT_EQ(adapter_->GetSignInfo(kSession, "s\0g"s, &out.info), c.result);

    // Checked in the failing cases too, since a failed seal part does not undo the fields already
    // written.
    for (size_t i = 0; i < signature_fields.size(); ++i) {
      EXPECT_EQ(out.info.*signature_fields[i], signature_values[i]) << "signature field " << i;
    }
    for (size_t i = 0; i < seal_fields.size(); ++i) {
      EXPECT_EQ(out.info.*seal_fields[i], c.seal_fields_filled ? seal_values[i] : kUntouched)
          << "seal field " << i;
    }
    // Neither export delivers the seal data, so it has to be untouched even when both succeed.
    EXPECT_EQ(out.info.SealData, kUntouched);
    std::vector<std::string> exports_called;
    for (const std::string& call : Calls()) {
      // Keeps the name in front of the bracket, so that the order of the exports can be compared
      // without their arguments.
      exports_called.push_back(call.substr(0, call.find('(')));
      // Both parts get the same signature.
      if (!call.starts_with("OES_GetErrMessage")) {
        EXPECT_THAT(call, StartsWith(call.substr(0, call.find('(')) + R"(("s\x00g", )"));
      }
    }
    // The signature export is called twice, for lengths and contents. The seal export gets its
    // second call only if the first succeeds. Result 8 is a real failure and asks for the error
    // text, but the special code does not.
    std::vector<std::string> expected = {"OES_GetSignInfo", "OES_GetSignInfo", "OES_GetSealInfo"};
    if (c.result == 0) expected.push_back("OES_GetSealInfo");
    if (c.result == 8) expected.push_back("OES_GetErrMessage");
    EXPECT_EQ(exports_called, expected);
  }
}

TEST_F(OESAPIPluginTest, NothingToReportFromTheSignaturePartSkipsTheSealPart) {
  Load(R"({"OES_GetSignInfo": {"results": [17895697]}})");
  Outputs out;

  EXPECT_EQ(adapter_->GetSignInfo(kSession, "sig", &out.info), 1);

  // One call is all there may be: the code ends the signature part at its length call, and the
  // seal export must not be reached.
  EXPECT_THAT(Calls(), ElementsAre(StartsWith("OES_GetSignInfo(")));
  ExpectTextsUntouched(out);
}

// ---- Methods and date-time ----

TEST_F(OESAPIPluginTest, SignMethodIsEmptyWithoutAskingTheProvider) {
  // Never loaded, to show that the answer needs no library and does not even log that there is
  // none.
  CRF_OESAPIPlugin without_library;
  without_library.SetLogCallback(&LogRecorder::Callback);
  Load("{}");
  for (CRF_OESAPIPlugin* adapter : {adapter_.get(), &without_library}) {
    SCOPED_TRACE(adapter == adapter_.get() ? "loaded" : "without a library");
    LogRecorder::Clear();
    // A text from before, so that an empty result proves the adapter cleared it.
    std::string method = "earlier";

    EXPECT_EQ(adapter->GetSignMethod(kSession, &method), 0);

    EXPECT_EQ(method, "");
    EXPECT_THAT(LogRecorder::Lines(), IsEmpty());
    EXPECT_THAT(Calls(), IsEmpty());
  }
}

TEST_F(OESAPIPluginTest, WithoutADateTimeExportTheLocalClockAnswersWithAZ) {
  // The plain variant is the one without a date-time export, so the adapter has to make up the
  // answer itself.
  Load("{}", OESAPITestProvider::kPlain);
  std::string date_time = kUntouched;

  EXPECT_EQ(adapter_->GetSignDateTime(kSession, &date_time), 0);

  EXPECT_THAT(LogRecorder::Lines(),
              ElementsAre(Line{2,
                               "OES_GetSignDateTime is NULL,but we suppose the oesapi is new "
                               "without OES_GetSignDateTime"}));
  EXPECT_THAT(Calls(), IsEmpty());
  // The form is checked first and stops the test if it is wrong, because the parsing below would
  // otherwise work on a partly read time.
  ASSERT_TRUE(std::regex_match(
      date_time, std::regex(R"([0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}Z)")))
      << date_time;
  // The local time of now (within a generous minute), whatever the letter says.
  std::tm parsed{};
  // The pattern ends at the seconds, so the Z stays unread in the stream and cannot influence the
  // time.
  std::istringstream(date_time) >> std::get_time(&parsed, "%Y/%m/%d %H:%M:%S");
  // With -1, mktime finds out itself whether daylight saving applies. The 0 from the
  // initialisation would put the result an hour off during summer time and break the 60 second
  // limit.
  parsed.tm_isdst = -1;
  EXPECT_LT(std::fabs(std::difftime(std::time(nullptr), std::mktime(&parsed))), 60.0);
}

// ---- Error texts and digest capability ----

TEST_F(OESAPIPluginTest, ErrorMessagesAreFetchedTestedAndLogged) {
  struct Case {
    const char* what;
    std::string answer;  // the script's answer for the message output
    std::string message;
    std::vector<Line> lines;
  };
  const std::string function = "Sign";
  // An empty message ends after the length call, so its log has the first pair of traces only. An
  // invalid one is reported and still returned, with the UTF-8 line ahead of the error line.
  const Case cases[] = {
      {"a message", R"("bad thing")", "bad thing",
       Concat(Traces("OES_GetErrMessage", kQueryTraces),
              {{0, ErrorLine(function, 7, "bad thing")}})},
      {"no message", R"("")", kEmptyMessage,
       Concat(Traces("OES_GetErrMessage", {" first begin", " first end"}),
              {{0, ErrorLine(function, 7, kEmptyMessage)}})},
      {"invalid UTF-8", R"({"hex": "c328"})", "\xc3\x28",
       Concat(Traces("OES_GetErrMessage", kQueryTraces),
              {{0, NotUtf8Line("\xc3\x28")}, {0, ErrorLine(function, 7, "\xc3\x28")}})},
  };
  Load("{}");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both results are ignored.
    Script(R"({"OES_GetErrMessage": {"results": [3, 4], "outputs": [)" + c.answer + "]}}");

    EXPECT_EQ(adapter_->GetErrMessage(7, function, kSession), c.message);

    EXPECT_EQ(LogRecorder::Lines(), c.lines);
    // Only the first call is compared, since the number of calls depends on the message. It holds
    // the code but not the function name, which is used for the log.
    EXPECT_EQ(Calls().front(), "OES_GetErrMessage(7, out(null,0))");
  }
}

TEST_F(OESAPIPluginTest, ErrorMessageWithoutItsExportOrLibraryGivesAFixedText) {
  // This variant loads without an error-text export, so the two lines below tell apart the text
  // the caller gets and the one that is logged.
  Load("{}", OESAPITestProvider::kBare);

  EXPECT_EQ(adapter_->GetErrMessage(7, "", kSession), "OES_GetErrMessage FunPtr Is NULL");
  EXPECT_THAT(LogRecorder::Lines(), ElementsAre(Line{0, "OES_GetErrMessage failed"}));

  adapter_->Unload();
  LogRecorder::Clear();
  // The library is gone now, and its check comes before that of the export, so the answer changes
  // to the text for an absent library.
  EXPECT_EQ(adapter_->GetErrMessage(7, "", kSession), "m_hPlugin is NULL");
  EXPECT_THAT(LogRecorder::Lines(), ElementsAre(Line{0, "m_hPlugin is NULL"}));
}

TEST_F(OESAPIPluginTest, DigestInitCapabilityAsksTheProviderWithAnEmptyCall) {
  struct Case {
    const char* what;
    const char* variant;
    std::string script;
    bool offered;
    std::vector<std::string> calls;
  };
  // The empty call as the provider sees it: no method and no place for a handle, so it cannot
  // start a digest for the adapter.
  const std::string probe = "OES_Digest_Init(null, null)";
  // Just one code, 12648453, means that incremental digests are not offered. A failure with 7
  // still counts as offered, since the probe's arguments are empty anyway. Without the export the
  // provider is not called at all.
  const Case cases[] = {
      {"the probe succeeds", OESAPITestProvider::kDated, "{}", true, {probe}},
      {"the probe fails with another code",
       OESAPITestProvider::kDated,
       R"({"OES_Digest_Init": {"results": [7]}})",
       true,
       {probe}},
      {"the provider has no incremental digest",
       OESAPITestProvider::kDated,
       R"({"OES_Digest_Init": {"results": [12648453]}})",
       false,
       {probe}},
      {"no export", OESAPITestProvider::kBare, "{}", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Load(c.script, c.variant);

    EXPECT_EQ(adapter_->HasDigestInit(), c.offered);

    EXPECT_EQ(Calls(), c.calls);
    // The probe is silent in all four cases, also when the provider answers with an error or the
    // export is absent.
    EXPECT_THAT(LogRecorder::Lines(), IsEmpty());
  }

  // The loop leaves an adapter without the digest export, which alone would give a silent false.
  // The log line shows that the check for the library comes first.
  adapter_->Unload();
  LogRecorder::Clear();
  EXPECT_FALSE(adapter_->HasDigestInit());
  EXPECT_THAT(LogRecorder::Lines(), ElementsAre(Line{0, "m_hPlugin is NULL"}));
}

}  // namespace
