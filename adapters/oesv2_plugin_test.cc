// The OESV2 adapter's own behaviour, and with it that of the OESV2 family
// base it shares with the OESGJB adapter. What every generation shares is
// tested by the conformance suite (adapters/adapter_conformance_test.cc, with
// tests/oesv2_conformance_traits.h).
#include "adapters/oesv2_plugin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/adapter_test_support.h"
#include "tests/log_recorder.h"
#include "tests/oesv2_conformance_traits.h"
#include "tests/oesv2_family_test_support.h"
#include "tests/oesv2_test_provider.h"

namespace {

using namespace adapter_test;
using namespace std::string_literals;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Field;
using ::testing::Gt;
using ::testing::IsEmpty;
using ::testing::Matcher;
using ::testing::Not;
using ::testing::SizeIs;
using ::testing::StartsWith;

using OESV2PluginTest = OESV2FamilyTest<OESV2Traits>;

// The text GetErrMessage gives when the provider reports a message of length zero. Tests that
// provoke a failure without scripting a message find it at the end of the error line.
constexpr const char* kEmptyMessage = "OES_GetErrMessage Return Message Is Empty.";

// `count` copies of `text`, separated by ", ".
std::string Repeated(const std::string& text, int count) {
  // The separator matches the one between arguments in the provider's record, so the result can be
  // pasted into an expected call. Repeated("x", 2) gives "x, x", and a count of 0 gives an empty
  // text.
  std::string joined;
  for (int i = 0; i < count; ++i) joined += (i == 0 ? "" : ", ") + text;
  return joined;
}

// ---- Loading ----

TEST_F(OESV2PluginTest, LoadReadsTheProviderTextsAndResolvesTheExports) {
  const std::string path = OESV2TestProvider::Path();
  // The provider is scripted before the adapter loads it, because Load itself calls
  // OES_GetProviderInfo; a script set afterwards would come too late for the texts checked here.
  OESV2TestProvider provider(path);
  // The zero bytes are written as JSON escapes, which the raw string passes on unread. The hex
  // form carries bytes that are not valid UTF-8, here ff 00.
  ASSERT_TRUE(provider.Script(R"({"OES_GetProviderInfo": {"outputs":
      ["Demo\u0000tail", "Maker\u0000Co", "2.0", {"hex": "ff00"}]}})"));
  adapter_.SetOESPath(path);

  ASSERT_TRUE(adapter_.Load(OpenedLibrary(adapter_.OESPath())));

  // The four texts are not treated alike. The name ends at its first zero byte, so "Demo", zero,
  // "tail" becomes "Demo", while the company keeps its zero and what follows.
  EXPECT_EQ(adapter_.OESName(), "Demo");
  EXPECT_EQ(adapter_.Company(), "Maker\0Co"s);
  EXPECT_EQ(adapter_.ProviderVersion(), "2.0");
  EXPECT_EQ(adapter_.ProviderExtension(), "\xff\0"s);
  EXPECT_EQ(adapter_.OESVersion(), 2);
  // The name cut at its zero byte is no irregularity here.
  EXPECT_EQ(LogRecorder::Lines(), Concat(Concat({{2, "Load strFileName = " + path + " begin"}},
                                                Traces("OES_GetProviderInfo", kQueryTraces)),
                                         {{2, "OESName:Demo"}, {2, "Load success"}}));
  // The buffers have the full reported lengths: 4 + 1 + 4 = 9 for the name and 5 + 1 + 2 = 8 for
  // the company. The name is therefore cut after it has been fetched, not by a shorter buffer.
  EXPECT_EQ(provider.TakeRecord(),
            (std::vector<std::string>{
                "OES_GetProviderInfo(out(null,0), out(null,0), out(null,0), out(null,0))",
                "OES_GetProviderInfo(out(buf,9), out(buf,8), out(buf,3), out(buf,2))"}));

  // The exports are resolved: an operation reaches the provider.
  EXPECT_EQ(adapter_.CloseSession(kSession), 0);
  EXPECT_THAT(provider.TakeRecord(), ElementsAre("OES_Session_Close(5)"));

  // Loading again keeps the library and does nothing else.
  LogRecorder::Clear();
  EXPECT_TRUE(adapter_.Load(nullptr));
  EXPECT_THAT(LogRecorder::Lines(), IsEmpty());
  EXPECT_THAT(provider.TakeRecord(), IsEmpty());
}

// Stops the load at three successive points: the export is not found, its length pass fails, its
// buffer pass fails. Each time the log must match line by line and the adapter must end up holding
// no library.
TEST_F(OESV2PluginTest, LoadFailsWithoutProviderInformation) {
  struct Case {
    const char* what;
    const char* variant;
    std::string script;
    std::vector<Matcher<const Line&>> after_begin;  // the lines after "Load strFileName ..."
    size_t calls;                                   // of the information export
  };
  // Only the start of this line is fixed. What follows is the reason for the failed lookup, so the
  // matcher asks for more text than the prefix without saying which.
  const std::string kNoInfoLine = "Load OES_GetProviderInfo failed:";
  const Line unloaded = {2, "UnLoad oes success: "};
  // The error-text export is not resolved yet: its absence is all it logs.
  const Line no_error_text = {0, "OES_GetErrMessage Is NULL"};
  // A results list is consumed pass by pass: [5] fails the length call, and [0, 6] lets it succeed
  // and fails the call with buffers. The last member counts the calls that reach the provider, 0,
  // 1 and 2.
  const Case cases[] = {
      {"no information export",
       OESV2TestProvider::kNoInfo,
       "{}",
       // The text ends with the reason the export was not found.
       {AllOf(Field(&Line::level, 0),
              Field(&Line::text, AllOf(StartsWith(kNoInfoLine), SizeIs(Gt(kNoInfoLine.size()))))),
        unloaded},
       0},
      {"first call fails",
       OESV2TestProvider::kFull,
       R"({"OES_GetProviderInfo": {"results": [5]}})",
       {Line{2, "OES_GetProviderInfo first begin"}, Line{2, "OES_GetProviderInfo first end"},
        Line{0, "Load OES_GetProviderInfo first failed"}, no_error_text, unloaded},
       1},
      {"second call fails",
       OESV2TestProvider::kFull,
       R"({"OES_GetProviderInfo": {"results": [0, 6]}})",
       {Line{2, "OES_GetProviderInfo first begin"}, Line{2, "OES_GetProviderInfo first end"},
        Line{2, "OES_GetProviderInfo second begin"}, Line{2, "OES_GetProviderInfo second end"},
        Line{0, "Load OES_GetProviderInfo second failed"}, no_error_text, unloaded},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = OESV2TestProvider::Path(c.variant);
    OESV2TestProvider provider(path);
    ASSERT_TRUE(provider.Script(c.script));
    // A new adapter for each case, since a load is what is being tested and the state left by one
    // case must not reach the next. It is not the fixture's adapter, so the log callback has to be
    // set by hand.
    CRF_OESV2Plugin adapter;
    adapter.SetLogCallback(&LogRecorder::Callback);
    adapter.SetOESPath(path);
    LogRecorder::Clear();

    EXPECT_FALSE(adapter.Load(OpenedLibrary(adapter.OESPath())));

    std::vector<Matcher<const Line&>> lines = {Line{2, "Load strFileName = " + path + " begin"}};
    lines.insert(lines.end(), c.after_begin.begin(), c.after_begin.end());
    // ElementsAreArray compares order and number as well, so an extra line, such as a trace of a
    // second pass after a failed first one, breaks the test.
    EXPECT_THAT(LogRecorder::Lines(), ElementsAreArray(lines));
    // The error text is asked for after a failure, but its export is not resolved at this point,
    // so no call of it adds to the count.
    EXPECT_THAT(provider.TakeRecord(), SizeIs(c.calls));
    LogRecorder::Clear();
    // HasFunc needs a loaded library. Its false result, together with the line about the null
    // plugin handle, shows that the failed load did not keep one.
    EXPECT_FALSE(adapter.HasFunc("OES_Sign"));
    EXPECT_THAT(LogRecorder::Lines(), ElementsAre(Line{0, "m_hPlugin is NULL"}));
  }
}

// ---- Results ----

TEST_F(OESV2PluginTest, CodeOneIsHandedBackByQueriesSigningAndVerifying) {
  // This table mirrors the chains of the adapter and must change with them: Returns stands for
  // handed back, Accepts for success, neither for failure. PrintCheck is handed back for another
  // reason, because only negative codes fail there. GetSealImageById differs from GetSealImage
  // because its first step, the fetch of the seal data, hands code 1 back.
  ExpectCodeOneHandling({
      {"GetSealList", CodeOne::kHandedBack},
      {"GetUserSealList", CodeOne::kHandedBack},
      {"GetSeal", CodeOne::kHandedBack},
      {"GetSealImageById", CodeOne::kHandedBack},
      {"GetSealInfo", CodeOne::kHandedBack},
      {"GetSignDateTime", CodeOne::kHandedBack},
      {"GetSignMethod", CodeOne::kHandedBack},
      {"GetDigestMethod", CodeOne::kHandedBack},
      {"Sign", CodeOne::kHandedBack},
      {"SignBM", CodeOne::kHandedBack},
      {"Verify", CodeOne::kHandedBack},
      {"VerifyBM", CodeOne::kHandedBack},
      {"VerifySignatureInFile", CodeOne::kHandedBack},
      {"CancelSeal", CodeOne::kHandedBack},
      {"PrintCheck", CodeOne::kHandedBack},
      {"RawSign", CodeOne::kSuccess},
      {"GetRawSignInfo", CodeOne::kSuccess},
      {"OpenSession", CodeOne::kFailure},
      {"CloseSession", CodeOne::kFailure},
      {"Login", CodeOne::kFailure},
      {"Logout", CodeOne::kFailure},
      {"GetSignInfo", CodeOne::kFailure},
      {"Digest", CodeOne::kFailure},
      {"DigestToBuffer", CodeOne::kFailure},
      {"DigestInit", CodeOne::kFailure},
      {"DigestUpdate", CodeOne::kFailure},
      {"DigestFinal", CodeOne::kFailure},
      {"GetSealImage", CodeOne::kFailure},
      {"GetSignImage", CodeOne::kFailure},
      {"SetSignState", CodeOne::kFailure},
      {"ProtectSign", CodeOne::kFailure},
      {"RegisterDoc", CodeOne::kFailure},
  });
}

// Code 1 can come from either pass of the query. After a 1 on the length pass the call with
// buffers must still follow, and after a 1 on the second pass the buffers must still be copied
// into the record.
TEST_F(OESV2PluginTest, RawSignatureInfoTakesCodeOneAsSuccess) {
  Load("{}");
  for (const char* results : {"[1]", "[0, 1]", "[1, 0]"}) {
    SCOPED_TRACE(results);
    // One-letter outputs that all differ, in the order of the export's arguments, so two swapped
    // fields would show in the checks below.
    Script(R"({"OES_GetRawSignInfo": {"results": )" + std::string(results) +
           R"(, "outputs": ["v", "t", "d", "c", "m", "s"]}})");
    SignatureInfo info;

    EXPECT_EQ(adapter_.GetRawSignInfo(kSession, "raw", &info), 0);

    EXPECT_EQ(info.SignVersion, "v");
    EXPECT_EQ(info.SignTime, "t");
    EXPECT_EQ(info.DigestValue, "d");
    EXPECT_EQ(info.SignCert, "c");
    EXPECT_EQ(info.SignMethod, "m");
    EXPECT_EQ(info.SignValue, "s");
    // Two calls although the first may have answered 1: the code ended neither the query nor the
    // reading of its outputs.
    EXPECT_THAT(ExportsCalled(), ElementsAre("OES_GetRawSignInfo", "OES_GetRawSignInfo"));
    // The traces are the whole log, so code 1 produced no error line either.
    EXPECT_EQ(LogRecorder::Lines(), Traces("OES_GetRawSignInfo", kQueryTraces));
  }
}

TEST_F(OESV2PluginTest, PrintCheckFailsOnlyOnANegativeCode) {
  struct Case {
    int32_t provider_result;
    bool error_line;
  };
  Load("{}");
  // Zero, a positive and a negative code. 5 would be a failure in most other operations, but here
  // it comes back without an error line; -3 comes back too, with its message looked up and logged.
  for (const Case c : {Case{0, false}, Case{5, false}, Case{-3, true}}) {
    SCOPED_TRACE(c.provider_result);
    Script(R"({"OES_PrintCheck": {"results": [)" + std::to_string(c.provider_result) + "]}}");
    int32_t value = 3;

    EXPECT_EQ(adapter_.PrintCheck(kSession, "te\0xt"s, &value), c.provider_result);

    // The text goes up to its zero byte, the value as it is.
    const std::vector<std::string> calls = Calls();
    // Only the first call is compared, because the negative case adds a call of OES_GetErrMessage
    // after it.
    EXPECT_EQ(calls.front(), R"(OES_PrintCheck("te", 3))");
    const std::vector<Line> traces = Traces("OES_PrintCheck", kOnceTraces);
    // Even the failing call writes its end trace here, before the error text is fetched. Since the
    // provider reports an empty message, that fetch stops after its first pass.
    EXPECT_EQ(
        LogRecorder::Lines(),
        c.error_line
            ? Concat(Concat(traces, Traces("OES_GetErrMessage", {" first begin", " first end"})),
                     {{0, ErrorLine("OES_PrintCheck", -3, kEmptyMessage)}})
            : traces);
    // The provider gets the number, not its address, so the caller's variable cannot change.
    EXPECT_EQ(value, 3);
  }
}

// ---- Single calls ----

TEST_F(OESV2PluginTest, SingleCallsPassTheirArgumentsInOrder) {
  // One row for each operation that reaches the provider in a single call. The recorded call shows
  // the order of the arguments and which of the operation's parameters are left out, such as the
  // user name and the session in Login.
  struct Case {
    const char* what;
    std::function<int32_t(CRF_OESV2Plugin&)> run;
    std::string call;  // what the provider records
    std::vector<Line> lines;
  };
  const Case cases[] = {
      {"OpenSession gives the slot's value",
       [](CRF_OESV2Plugin& a) {
         // The record shows the 0 held by the slot, not an address, and the slot is still 0
         // afterwards.
         int32_t session = 0;
         const int32_t result = a.OpenSession(&session);
         EXPECT_EQ(session, 0);
         return result;
       },
       "OES_Session_Open(0)", Traces("OES_Session_Open", kOnceTraces)},
      {"CloseSession", [](CRF_OESV2Plugin& a) { return a.CloseSession(kSession); },
       "OES_Session_Close(5)", Traces("OES_Session_Close", kOnceTraces)},
      {"Login gives the password alone",
       [](CRF_OESV2Plugin& a) { return a.Login("p\0w"s, "alice", kSession); },
       R"(OES_Login("p\x00w"))", Traces("OES_Login", kOnceTraces)},
      {"Logout", [](CRF_OESV2Plugin& a) { return a.Logout(kSession); }, "OES_Logout()",
       Traces("OES_Logout", kOnceTraces)},
      {"Verify with seal data, online",
       [](CRF_OESV2Plugin& a) {
         // The zero byte inside the seal data has to survive: the record shows it as \x00 with the
         // "d" behind it, so the text is passed with its length and not cut at the zero.
         VerifyRequest request = AVerifyRequest();
         request.SealData = "s\0d"s;
         request.DocProperty = "doc";
         request.SignMethod = "method";
         request.SignTime = "time";
         request.VerifyOnline = true;
         return a.Verify(kSession, request);
       },
       R"(OES_Verify("s\x00d", "doc", "dig", "method", "time", "sig", 1))",
       Traces("OES_Verify", kOnceTraces)},
      {"Verify without seal data",
       [](CRF_OESV2Plugin& a) {
         // The request has only a digest and a signature. Empty seal data arrives as null, but an
         // empty document property, method or time arrives as "", and the provider can tell the
         // two apart.
         VerifyRequest request = AVerifyRequest();
         return a.Verify(kSession, request);
       },
       R"(OES_Verify(null, "", "dig", "", "", "sig", 0))", Traces("OES_Verify", kOnceTraces)},
      {"VerifyBM with one extra parameter",
       [](CRF_OESV2Plugin& a) {
         // Only the middle extra parameter is set. It must arrive between two nulls: dropping the
         // absent ones instead of passing null would shift it and the signature to other
         // positions.
         VerifyRequest request = AVerifyRequest();
         request.ExtraParam2 = "e2";
         request.VerifyOnline = true;
         return a.VerifyBM(kSession, request);
       },
       R"(OES_Verify_BM(null, "", "dig", "", "", null, "e2", null, "sig", 1))",
       Traces("OES_Verify_BM", kOnceTraces)},
      {"VerifyBM with seal data and every extra parameter",
       [](CRF_OESV2Plugin& a) {
         VerifyRequest request = AVerifyRequest();
         request.SealData = "sd";
         request.ExtraParam1 = "e1";
         request.ExtraParam2 = "e2";
         request.ExtraParam3 = "e3";
         return a.VerifyBM(kSession, request);
       },
       R"(OES_Verify_BM("sd", "", "dig", "", "", "e1", "e2", "e3", "sig", 0))",
       Traces("OES_Verify_BM", kOnceTraces)},
      {"VerifySignatureInFile",
       [](CRF_OESV2Plugin& a) { return a.VerifySignatureInFile(1, -2, 3, 4); },
       "OES_VerifySignatureInFile(1, -2, 3, 4)", Traces("OES_VerifySignatureInFile", kOnceTraces)},
      {"SetSignState",
       [](CRF_OESV2Plugin& a) { return a.SetSignState(kSession, "state"); },
       R"(OES_SetSignState("state"))",
       {}},
      {"CancelSeal", [](CRF_OESV2Plugin& a) { return a.CancelSeal(kSession, Data("s\0g"s), 3); },
       R"(OES_CancelSeal("s\x00g"))", Traces("OES_CancelSeal", kOnceTraces)},
      {"RegisterDoc gives each text up to its zero byte",
       [](CRF_OESV2Plugin& a) {
         return a.RegisterDoc(kSession, "one", "t\0wo"s, "", "four", "five");
       },
       R"(OES_RegisterDoc("one", "t", "", "four", "five"))",
       Traces("OES_RegisterDoc", kOnceTraces)},
      {"DigestInit gives the session and fills handle I",
       [](CRF_OESV2Plugin& a) {
         // Both handles start with values of their own. The 42 scripted below must replace the 9,
         // and the -1 must remain, since the second handle is not used by this generation.
         int32_t handle_i = 9;
         int32_t handle = -1;
         const int32_t result = a.DigestInit(kSession, Data("sm3"), 3, &handle_i, &handle);
         EXPECT_EQ(handle_i, 42);
         EXPECT_EQ(handle, -1);
         return result;
       },
       R"(OES_Digest_Init(5, "sm3", &))", Traces("OESDegist_Init", kOnceTraces)},
      {"DigestUpdate gives handle I",
       [](CRF_OESV2Plugin& a) { return a.DigestUpdate(kSession, 9, 42, Data("chunk"), 5); },
       R"(OES_Digest_Update(9, "chunk"))",
       {}},
  };
  // The scripted value is what the provider writes through the handle's address, which the record
  // shows as "&". The other exports have no script and answer 0.
  Load(R"({"OES_Digest_Init": {"values": [42]}})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The whole log is compared for each row, so lines from the load or from the row before must
    // go first.
    LogRecorder::Clear();

    EXPECT_EQ(c.run(adapter_), 0);

    // Exactly one call: a length pass or a request for an error text would add an element.
    EXPECT_THAT(Calls(), ElementsAre(c.call));
    EXPECT_EQ(LogRecorder::Lines(), c.lines);
  }
}

TEST_F(OESV2PluginTest, LoginAndLogoutKeepTheLoginState) {
  // Each results list serves two calls in turn, first a failure and then a success: 7 and 0 for
  // the login, 9 and 0 for the logout.
  Load(R"({"OES_Login": {"results": [7, 0]}, "OES_Logout": {"results": [9, 0]}})");

  EXPECT_EQ(adapter_.Login("pw", "alice", kSession), 7);
  // A failed login must not set the state; only the 0 from the second attempt does.
  EXPECT_FALSE(adapter_.LoggedIn());
  EXPECT_EQ(adapter_.Login("pw", "alice", kSession), 0);
  EXPECT_TRUE(adapter_.LoggedIn());

  // A failed logout writes no end trace and keeps the login.
  LogRecorder::Clear();
  EXPECT_EQ(adapter_.Logout(kSession), 9);
  EXPECT_TRUE(adapter_.LoggedIn());
  // Where a successful logout has its end trace, the failed one has a line at level 1, followed by
  // the search for the error text and the error line with code 9.
  EXPECT_EQ(LogRecorder::Lines(),
            (std::vector<Line>{{2, "OES_Logout begin"},
                               {1, "OES_Logout failed"},
                               {2, "OES_GetErrMessage first begin"},
                               {2, "OES_GetErrMessage first end"},
                               {0, ErrorLine("OES_Logout", 9, kEmptyMessage)}}));
  EXPECT_EQ(adapter_.Logout(kSession), 0);
  EXPECT_FALSE(adapter_.LoggedIn());
}

// ---- Texts, lists and records ----

TEST_F(OESV2PluginTest, SealDataHasAnExactBufferWhereOtherTextsHaveASpareByte) {
  struct Case {
    const char* what;
    std::function<int32_t(CRF_OESV2Plugin&, std::string*)> run;
    const char* export_name;
    std::string text;  // what a second length beyond the buffer leaves
  };
  // The provider announces 3 bytes and later claims 50. The seal's buffer has exactly 3 bytes, so
  // the claim is cut to "abc". The date's buffer has 3 + 1, so the claim is cut to 4 and the spare
  // zero byte becomes part of the text.
  const Case cases[] = {
      {"GetSeal",
       [](CRF_OESV2Plugin& a, std::string* out) { return a.GetSeal(kSession, "seal-1", out); },
       "OES_GetSeal", "abc"},
      {"GetSignDateTime",
       [](CRF_OESV2Plugin& a, std::string* out) { return a.GetSignDateTime(kSession, out); },
       "OES_GetSignDateTime", "abc\0"s},
  };
  Load("{}");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Script("{\"" + std::string(c.export_name) +
           R"(": {"outputs": ["abcdef"], "first_lengths": [3], "second_lengths": [50]}})");
    std::string out = kUntouched;

    EXPECT_EQ(c.run(adapter_, &out), 0);

    EXPECT_EQ(out, c.text);
    // The overlong second length is not passed over in silence: a line at level 1 is logged in
    // both cases, although the operation succeeds.
    EXPECT_THAT(LogRecorder::Lines(), Contains(Field(&Line::level, 1)));
  }
}

TEST_F(OESV2PluginTest, GetSealTracesTheSealId) {
  Load(R"({"OES_GetSeal": {"outputs": ["seal\u0000data"]}})");
  std::string seal = kUntouched;

  EXPECT_EQ(adapter_.GetSeal(kSession, "seal-1", &seal), 0);

  EXPECT_EQ(seal, "seal\0data"s);
  // The line with the seal's id comes between the begin and the end of the first pass, and the
  // second pass does not repeat it.
  EXPECT_EQ(LogRecorder::Lines(),
            Concat({{2, "OES_GetSeal first begin"}, {2, "sealID: seal-1"}},
                   Traces("OES_GetSeal", {" first end", " second begin", " second end"})));
  // 9 is 4 + 1 + 4, the length of "seal", a zero byte and "data". The spare byte other texts have
  // would not show here either, because the provider is told the reported length.
  EXPECT_THAT(Calls(), ElementsAre(R"(OES_GetSeal("seal-1", out(null,0)))",
                                   R"(OES_GetSeal("seal-1", out(buf,9)))"));
}

// Both list operations share one format, items separated by zero bytes, and differ in the user
// argument alone, so the same bytes and the same expectations serve for both.
TEST_F(OESV2PluginTest, SealListsAreSplitTracedAndAppended) {
  struct Case {
    const char* what;
    std::function<int32_t(CRF_OESV2Plugin&, std::vector<std::string>*)> run;
    const char* export_name;
    std::string first_call;
  };
  const Case cases[] = {
      {"GetSealList",
       [](CRF_OESV2Plugin& a, std::vector<std::string>* seals) {
         return a.GetSealList(kSession, seals);
       },
       "OES_GetSealList", "OES_GetSealList(out(null,0))"},
      {"GetUserSealList",
       [](CRF_OESV2Plugin& a, std::vector<std::string>* seals) {
         return a.GetUserSealList(kSession, "alice", seals);
       },
       "OES_GetUserSealList", R"(OES_GetUserSealList("alice", out(null,0)))"},
  };
  Load("{}");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A, zero, B, zero, zero, then an item that is not UTF-8.
    Script("{\"" + std::string(c.export_name) + R"(": {"outputs": [{"hex": "4100420000c3"}]}})");
    // The vector is not empty at the start, which tells appending from replacing.
    std::vector<std::string> seals = {"earlier"};

    EXPECT_EQ(c.run(adapter_, &seals), 0);

    EXPECT_THAT(seals, ElementsAre("earlier", "A", "B", "\xc3"));
    // The lone byte c3 begins a two-byte UTF-8 sequence that never ends. It is reported at level 0
    // and then still traced and returned, so a bad item is not lost. The empty item between the
    // two zeros leaves no line.
    EXPECT_EQ(LogRecorder::Lines(),
              Concat(Traces(c.export_name, kQueryTraces), {{2, "sealList: ["},
                                                           {2, "A"},
                                                           {2, "B"},
                                                           {0, NotUtf8Line("\xc3")},
                                                           {2, "\xc3"},
                                                           {2, "]"}}));
    // The six bytes of the whole list, separators included, are the length given in the second
    // call.
    EXPECT_THAT(Calls(), ElementsAre(c.first_call, SecondCall(c.first_call, 6)));
  }
}

TEST_F(OESV2PluginTest, AnEmptySealListAppendsNothing) {
  // Nothing is scripted for the list export, so it reports a length of zero. Splitting that must
  // not yield one empty item.
  Load("{}");
  std::vector<std::string> seals = {"earlier"};

  EXPECT_EQ(adapter_.GetSealList(kSession, &seals), 0);

  EXPECT_THAT(seals, ElementsAre("earlier"));
}

TEST_F(OESV2PluginTest, SignatureRecordsReceiveEveryOutputInTheExportsOrder) {
  using S = SignatureInfo;
  // The expected call is left without its closing bracket, since the outputs follow it in the
  // record. The first list of member pointers is in the order of the export's outputs; a change of
  // that order in the adapter has to be matched here.
  const RecordCase cases[] = {
      {"OES_GetSealInfo",
       [](CRF_OESV2Plugin& a, SignatureInfo* info) {
         // The signature and the seal's id are parameters of this operation, but the export takes
         // only the seal data. If one of them were passed on, its text would turn up in the
         // record.
         return a.GetSealInfo(kSession, "not passed", "se\0al"s, "not passed", info);
       },
       R"(OES_GetSealInfo("se\x00al")",
       {&S::SealID, &S::Version, &S::VenderID, &S::SealType, &S::SealName, &S::SealSignCertList,
        &S::ValidStart, &S::ValidEnd, &S::CreateDate, &S::SealSignCert, &S::SealSignMethod},
       {&S::SealID, &S::Version, &S::VenderID, &S::SealType, &S::ValidStart, &S::ValidEnd,
        &S::CreateDate, &S::SealSignMethod}},
      {"OES_GetRawSignInfo",
       [](CRF_OESV2Plugin& a, SignatureInfo* info) {
         return a.GetRawSignInfo(kSession, "raw", info);
       },
       R"(OES_GetRawSignInfo("raw")",
       {&S::SignVersion, &S::SignTime, &S::DigestValue, &S::SignCert, &S::SignMethod,
        &S::SignValue},
       {}},
  };
  Load("{}");
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.export_name);
    ExpectRecordFilled(c);
  }
}

// Follows the path from a signature to its seal and the two ways it can end early. Fields filled
// before a later step fails must stay filled, and fields that were never delivered must stay
// untouched.
TEST_F(OESV2PluginTest, SignatureInfoGoesOnToTheSealOfItsSealData) {
  struct Case {
    const char* what;
    std::string script;
    int32_t result;
    std::vector<std::string> calls;
    bool sign_fields;  // the fields of "OES_GetSignInfo" are filled
    bool seal_fields;  // ... and those of "OES_GetSealInfo"
  };
  const std::string sign_info_first =
      R"(OES_GetSignInfo("sig", )" + Repeated("out(null,0)", 8) + ")";
  // Eight outputs as in the first pass: 2 bytes for the version, 9 for the seal data with its
  // inner zero, then six of 2 bytes.
  const std::string sign_info_second =
      R"(OES_GetSignInfo("sig", out(buf,2), out(buf,9), )" + Repeated("out(buf,2)", 6) + ")";
  // The seal data that came out of the first export goes into the second one whole. The raw string
  // keeps \x00 as four characters, which is how the record writes a zero byte.
  const std::string seal_info_first =
      R"(OES_GetSealInfo("seal\x00data", )" + Repeated("out(null,0)", 11) + ")";
  const std::string seal_info_second =
      R"(OES_GetSealInfo("seal\x00data", )" + Repeated("out(buf,2)", 11) + ")";
  const std::string sign_outputs =
      R"("outputs": ["sv", "seal\u0000data", "st", "dv", "dp", "sc", "sm", "vl"])";
  const std::string seal_outputs =
      R"("outputs": ["id", "ve", "vi", "ty", "na", "cl", "vs", "vn", "cd", "ce", "me"])";
  // In the second case the seal export answers 1 on its length pass, so its second pass is skipped
  // and 1 is the result. In the third, code 6 comes on the signature's second pass, so the error
  // text is fetched and the seal export is never reached.
  const Case cases[] = {
      {"both succeed",
       "{\"OES_GetSignInfo\": {" + sign_outputs + "}, \"OES_GetSealInfo\": {" + seal_outputs + "}}",
       0,
       {sign_info_first, sign_info_second, seal_info_first, seal_info_second},
       true,
       true},
      {"the seal has nothing to report",
       "{\"OES_GetSignInfo\": {" + sign_outputs + "}, \"OES_GetSealInfo\": {\"results\": [1]}}",
       1,
       {sign_info_first, sign_info_second, seal_info_first},
       true,
       false},
      {"the signature fails",
       "{\"OES_GetSignInfo\": {\"results\": [0, 6], " + sign_outputs + "}}",
       6,
       {sign_info_first, sign_info_second, "OES_GetErrMessage(6, out(null,0))"},
       false,
       false},
  };
  Load("{}");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Script(c.script);
    // The record starts with kUntouched in the fields checked below, so a field that was cleared
    // can be told from one that was left alone.
    Outputs outputs;

    EXPECT_EQ(adapter_.GetSignInfo(kSession, "sig", &outputs.info), c.result);

    EXPECT_EQ(Calls(), c.calls);
    const SignatureInfo& info = outputs.info;
    EXPECT_EQ(info.SignVersion, c.sign_fields ? "sv" : kUntouched);
    // In the third case the provider was given buffers and has outputs scripted for them, yet the
    // record must not change: texts are handed over only after the second pass has succeeded.
    EXPECT_EQ(info.SealData, c.sign_fields ? "seal\0data"s : kUntouched);
    EXPECT_EQ(info.SignValue, c.sign_fields ? "vl" : kUntouched);
    EXPECT_EQ(info.SealID, c.seal_fields ? "id" : kUntouched);
    EXPECT_EQ(info.SealSignMethod, c.seal_fields ? "me" : kUntouched);
    EXPECT_EQ(info.SealSignature, kUntouched);  // delivered by neither export
  }
}

// ---- Signing ----

TEST_F(OESV2PluginTest, RawSignGivesTheSealAndTheDigestAndTakesCodeOneAsSuccess) {
  // The signature holds a zero byte, so its length of 3 + 1 + 6 = 10 must come from the provider
  // and not from a search for the end of the text.
  Load(R"({"OES_RawSign": {"results": [1], "outputs": ["sig\u0000nature"]}})");
  std::string signature = kUntouched;

  EXPECT_EQ(adapter_.RawSign(kSession, FamilySignRequest(), &signature), 0);

  EXPECT_EQ(signature, "sig\0nature"s);
  // The seal's id and the digest are the only inputs; the document property, method and time of
  // the request are not part of this export.
  EXPECT_THAT(Calls(), ElementsAre(R"(OES_RawSign("seal-1", "d\x00g", out(null,0)))",
                                   R"(OES_RawSign("seal-1", "d\x00g", out(buf,10)))"));
}

// ---- Buffers ----

TEST_F(OESV2PluginTest, FailedBufferOperationsLeaveNoBufferBehind) {
  // These operations return memory owned by the caller. A failure on the second pass comes when a
  // buffer is already needed for the call, which is the moment at which half-filled memory could
  // be handed out.
  struct Case {
    const char* export_name;
    std::function<int32_t(CRF_OESV2Plugin&, OwnedBuffer*, int*)> run;
  };
  const Case cases[] = {
      {"OES_Digest",
       [](CRF_OESV2Plugin& a, OwnedBuffer* buffer, int* length) {
         return a.DigestToBuffer(kSession, Data("data"), 4, Data("sm3"), 3, buffer, length);
       }},
      {"OES_Digest_Final",
       [](CRF_OESV2Plugin& a, OwnedBuffer* buffer, int* length) {
         return a.DigestFinal(kSession, 9, 42, buffer, length);
       }},
      {"OES_GetSealImage",
       [](CRF_OESV2Plugin& a, OwnedBuffer* buffer, int* length) {
         // The type text has a buffer of its own, which must not be filled when the image fails.
         OwnedBuffer type;
         int type_length = 0, width = 0, height = 0;
         const int32_t result = a.GetSealImage(kSession, Data("seal"), 4, nullptr, 0, 0, buffer,
                                               length, &type, &type_length, &width, &height);
         EXPECT_EQ(type, nullptr);
         return result;
       }},
      {"OES_GetSignImage",
       [](CRF_OESV2Plugin& a, OwnedBuffer* buffer, int* length) {
         OwnedBuffer type;
         int type_length = 0, width = 0, height = 0;
         const int32_t result = a.GetSignImage(kSession, Data("sig"), 3, nullptr, 0, 0, buffer,
                                               length, &type, &type_length, &width, &height);
         EXPECT_EQ(type, nullptr);
         return result;
       }},
  };
  Load("{}");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.export_name);
    // Success on the length pass and 7 on the pass with buffers, while bytes are scripted as
    // output all the same.
    Script("{\"" + std::string(c.export_name) + R"(": {"results": [0, 7], "outputs": ["bytes"]}})");
    // Starts as a real buffer, so that null afterwards proves a reset. With a null start the check
    // below would hold even if the operation never touched it.
    OwnedBuffer buffer = std::make_unique<unsigned char[]>(1);
    int length = 0;

    EXPECT_EQ(c.run(adapter_, &buffer, &length), 7);

    EXPECT_EQ(buffer, nullptr);
  }
}

TEST_F(OESV2PluginTest, DigestToBufferTracesOnlyItsBeginsAtLevelThree) {
  Load(R"({"OES_Digest": {"outputs": ["dig"]}})");
  OwnedBuffer digest;
  int length = 0;

  EXPECT_EQ(adapter_.DigestToBuffer(kSession, Data("data"), 4, Data("sm3"), 3, &digest, &length),
            0);

  // Reads one byte past the reported length: the digest's buffer has a spare zero there that is
  // not counted in length, which is 3.
  EXPECT_EQ(Bytes(digest, length + 1), "dig\0"s);
  // The log holds no end traces and nothing at level 2, and the name in the lines is not that of
  // the export.
  EXPECT_EQ(LogRecorder::Lines(),
            (std::vector<Line>{{3, "OESDegist first begin"}, {3, "OESDegist second begin"}}));
}

// ---- Images ----

TEST_F(OESV2PluginTest, ImagesAreNamedFromTheirBytes) {
  // The eight bytes of the PNG signature and two zero bytes, ten in all. The zeros at the end
  // would be lost if the image were ever handled as a zero-terminated text.
  const std::string png = "\x89PNG\r\n\x1a\n\0\0"s;
  struct Case {
    const char* what;
    bool seal_image;  // GetSealImage, else GetSignImage
    std::string image;
    std::string type;
    std::string first_call;
    std::vector<Line> lines;
  };
  // The type comes from the image's first bytes and not from the provider, so "plain" gives an
  // empty type and still succeeds. The two operations trace differently: the seal image has a
  // "Core" prefix, the sign image an additional line with the type.
  const Case cases[] = {
      {"seal image", true, png, "PNG", R"(OES_GetSealImage("seal", 3, out(null,0), &, &))",
       Traces("Core OES_GetSealImage", kQueryTraces)},
      {"seal image of no known type", true, "plain", "",
       R"(OES_GetSealImage("seal", 3, out(null,0), &, &))",
       Traces("Core OES_GetSealImage", kQueryTraces)},
      {"sign image", false, png, "PNG", R"(OES_GetSignImage("sig", 3, out(null,0), &, &))",
       Concat(Traces("OES_GetSignImage", kQueryTraces),
              {{2, "OES_GetSignImage GetImageInfo\xef\xbc\x9a PNG"}})},
  };
  Load("{}");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The pieces form one JSON object with the export's name as its key. The image is given as hex
    // because its bytes are not valid UTF-8; the two values are what the provider writes as width
    // and height, in that order.
    Script(std::string(R"({")") + (c.seal_image ? "OES_GetSealImage" : "OES_GetSignImage") +
           R"(": {"outputs": [{"hex": ")" + Hex(c.image) + R"("}], "values": [64, 48]}})");
    OwnedBuffer image;
    OwnedBuffer type;
    int image_length = 0, type_length = 0;
    int32_t width = 0, height = 0;

    // The render parameters are not passed.
    const int32_t result =
        c.seal_image ? adapter_.GetSealImage(kSession, Data("seal"), 4, Data("{}"), 2, 3, &image,
                                             &image_length, &type, &type_length, &width, &height)
                     : adapter_.GetSignImage(kSession, Data("sig"), 3, Data("{}"), 2, 3, &image,
                                             &image_length, &type, &type_length, &width, &height);

    EXPECT_EQ(result, 0);
    // Assertions and not expectations, because the lines below read through both pointers.
    ASSERT_NE(image, nullptr);
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(Bytes(image, image_length), c.image);
    // The type is followed by a zero byte that its length does not count. With no known type the
    // length is 0, but the buffer still exists and holds that zero.
    EXPECT_EQ(Bytes(type, type_length + 1), c.type + '\0');
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 48);
    EXPECT_THAT(Calls(), ElementsAre(c.first_call,
                                     SecondCall(c.first_call, static_cast<int>(c.image.size()))));
    EXPECT_EQ(LogRecorder::Lines(), c.lines);
  }
}

TEST_F(OESV2PluginTest, SignImageBufferHoldsExactlyTheImage) {
  // Announces 3 bytes, then claims 50 for an image of 5. The length handed to the caller must stay
  // within the buffer, or reading the image would run past its end.
  Load(R"({"OES_GetSignImage": {"outputs": ["image"], "first_lengths": [3],
                                "second_lengths": [50]}})");
  OwnedBuffer image;
  OwnedBuffer type;
  int image_length = 0, type_length = 0;
  int32_t width = 0, height = 0;

  EXPECT_EQ(adapter_.GetSignImage(kSession, Data("sig"), 3, nullptr, 0, 0, &image, &image_length,
                                  &type, &type_length, &width, &height),
            0);

  // Clamped to the three bytes of the buffer: no spare byte to reach.
  EXPECT_EQ(image_length, 3);
  EXPECT_EQ(Bytes(image, image_length), "ima");
}

TEST_F(OESV2PluginTest, SealImageByIdFetchesTheSealDataThenItsImage) {
  const std::string png = "\x89PNG\r\n\x1a\n\0\0"s;
  // Both exports are scripted together, since one operation uses them in turn. The zero byte in
  // the seal data checks that it passes whole from the first answer into the second request.
  Load(R"({"OES_GetSeal": {"outputs": ["seal\u0000data"]},
           "OES_GetSealImage": {"outputs": [{"hex": ")" +
       Hex(png) + R"("}], "values": [10, 20]}})");
  SealImage image;

  EXPECT_EQ(adapter_.GetSealImageById(kSession, "seal-1", 3, &image), 0);

  EXPECT_EQ(image.SealPictureData, png);
  EXPECT_EQ(image.SealPictureType, "PNG");
  EXPECT_EQ(image.SealPictureWidth, 10);
  EXPECT_EQ(image.SealPictureHeight, 20);
  // Four calls, two passes for each export. The lengths are 9 for the seal data and 10 for the
  // image, and the render flag 3 reaches only the image export.
  EXPECT_EQ(Calls(),
            (std::vector<std::string>{
                R"(OES_GetSeal("seal-1", out(null,0)))", R"(OES_GetSeal("seal-1", out(buf,9)))",
                R"(OES_GetSealImage("seal\x00data", 3, out(null,0), &, &))",
                R"(OES_GetSealImage("seal\x00data", 3, out(buf,10), &, &))"}));
  // The first line comes from the operation itself, before any provider call. The seal's id is
  // worded differently than in GetSeal, and the image traces lack the "Core" prefix that
  // GetSealImage gives them.
  EXPECT_EQ(LogRecorder::Lines(),
            Concat(Concat({{2, "GetSealImage begin"},
                           {2, "OES_GetSeal first begin"},
                           {2, "sealID is seal-1"}},
                          Traces("OES_GetSeal", {" first end", " second begin", " second end"})),
                   Traces("OES_GetSealImage", kQueryTraces)));
}

TEST_F(OESV2PluginTest, SealImageByIdGivesTheSealDataWithItsSpareByte) {
  // The provider reports a longer seal than it wrote: the image export gets
  // the buffer's spare zero byte, never more.
  Load(R"({"OES_GetSeal": {"outputs": ["abcdef"], "first_lengths": [3],
                           "second_lengths": [50]}})");
  SealImage image;

  EXPECT_EQ(adapter_.GetSealImageById(kSession, "seal-1", 0, &image), 0);

  // Four bytes arrive, "abc" and the spare zero: the claimed 50 is cut to the size of the buffer,
  // 3 + 1. GetSeal, whose buffer is exact, would give three.
  EXPECT_THAT(Calls(), Contains(R"(OES_GetSealImage("abc\x00", 0, out(null,0), &, &))"));
}

TEST_F(OESV2PluginTest, SealImageByIdReportsAFailedImageUnderItsOwnLabel) {
  Load(R"({"OES_GetSeal": {"outputs": ["data"]},
           "OES_GetSealImage": {"results": [0, 7], "outputs": ["img"], "values": [10, 20]}})");
  // Start values that differ from the scripted "img", 10 and 20, so that anything taken over from
  // the failed call would show.
  SealImage image = {kUntouched, kUntouched, -4, -5};

  EXPECT_EQ(adapter_.GetSealImageById(kSession, "seal-1", 0, &image), 7);

  EXPECT_EQ(image.SealPictureData, kUntouched);
  EXPECT_EQ(image.SealPictureType, kUntouched);
  // The scripted 10 and 20 must not get into the record, so width and height are taken over only
  // after success, like the texts.
  EXPECT_EQ(image.SealPictureWidth, -4);
  EXPECT_EQ(image.SealPictureHeight, -5);
  const std::vector<Line> lines = LogRecorder::Lines();
  // The error line names GetSealImage while the traces name OES_GetSealImage, so both names have
  // to be searched for in a log. The failed second pass has a begin trace and no end trace.
  EXPECT_THAT(lines, Contains(Line{0, ErrorLine("GetSealImage", 7, kEmptyMessage)}));
  EXPECT_THAT(lines, Contains(Line{2, "OES_GetSealImage second begin"}));
  EXPECT_THAT(lines, Not(Contains(Line{2, "OES_GetSealImage second end"})));
}

// ---- Error texts and digest capability ----

TEST_F(OESV2PluginTest, ErrorMessagesAreFetchedTestedAndLogged) {
  struct Case {
    const char* what;
    std::string answer;  // the script's answer for the message output
    std::string message;
    std::vector<Line> lines;
  };
  const std::string function = "OES_Sign";
  // A message of length zero ends the query after its first pass and is replaced by the fixed
  // text. In the last case c3 announces a second byte that 28 cannot be; the message is reported
  // as not UTF-8 but returned and logged as it came.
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

    // The code and the function name go into the error line, but the provider is given the code
    // alone.
    EXPECT_EQ(adapter_.GetErrMessage(7, function, kSession), c.message);

    EXPECT_EQ(LogRecorder::Lines(), c.lines);
    EXPECT_EQ(Calls().front(), "OES_GetErrMessage(7, out(null,0))");
  }
}

TEST_F(OESV2PluginTest, ErrorMessageWithoutItsExportGivesAFixedText) {
  // The bare provider loads successfully without the error-text export, so a missing export shows
  // when it is used and not at load time.
  Load("{}", OESV2TestProvider::Path(OESV2TestProvider::kBare));

  // The text returned and the text logged are two different ones; the logged one is the option set
  // in this adapter's constructor.
  EXPECT_EQ(adapter_.GetErrMessage(7, "", kSession), "OES_GetErrMessage FunPtr Is NULL");

  EXPECT_THAT(LogRecorder::Lines(), ElementsAre(Line{0, "OES_GetErrMessage Is NULL"}));
}

TEST_F(OESV2PluginTest, DigestInitCapabilityFollowsItsExportSilently) {
  Load("{}");
  EXPECT_TRUE(adapter_.HasDigestInit());

  // A second adapter is needed for the other provider, because loading an adapter again keeps the
  // library it already has.
  CRF_OESV2Plugin bare;
  bare.SetLogCallback(&LogRecorder::Callback);
  bare.SetOESPath(OESV2TestProvider::Path(OESV2TestProvider::kBare));
  ASSERT_TRUE(bare.Load(OpenedLibrary(bare.OESPath())));
  // Drops the lines written by the load, so that the check for silence covers the question about
  // the capability alone.
  LogRecorder::Clear();
  // A missing export is an ordinary answer here: callers can ask before they start a digest
  // without leaving an error in the log.
  EXPECT_FALSE(bare.HasDigestInit());
  EXPECT_THAT(LogRecorder::Lines(), IsEmpty());
}

}  // namespace
