// The OESGJB adapter's own behaviour: where it differs from the OESV2 adapter
// (adapters/oesv2_plugin_test.cc tests the family base they share). What
// every generation shares is tested by the conformance suite
// (adapters/adapter_conformance_test.cc, with tests/oesgjb_conformance_traits.h,
// whose tables also hold the flavour's levels and traces).
#include "adapters/oesgjb_plugin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/adapter_test_support.h"
#include "tests/log_recorder.h"
#include "tests/oesgjb_conformance_traits.h"
#include "tests/oesgjb_test_provider.h"
#include "tests/oesv2_family_test_support.h"
#include "tests/oesv2_test_provider.h"

namespace {

using namespace adapter_test;
using namespace std::string_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

using OESGJBPluginTest = OESV2FamilyTest<OESGJBTraits>;

// The text an error line carries when the provider has no message for a code. The scripts below
// set only result codes, so their error lines end with it.
constexpr const char* kEmptyMessage = "OES_GetErrMessage Return Message Is Empty.";

// ---- Loading and error texts ----

TEST_F(OESGJBPluginTest, LoadResolvesTheFlavoursExports) {
  Load("{}");

  // The version the constructor hands to the family base as oes_version::kGJB.
  EXPECT_EQ(adapter_.OESVersion(), 5);
  std::string cert;
  EXPECT_EQ(adapter_.GetCert(kSession, "cert-1", &cert), 0);
  // GetCert is a length-then-fill query: one call asks for the length, the second fetches the
  // bytes, so the export shows up twice for one request.
  EXPECT_THAT(ExportsCalled(), ElementsAre("OES_GetSignCert", "OES_GetSignCert"));
}

TEST_F(OESGJBPluginTest, ItsErrorTextExportIsMissedInLowerCase) {
  // While loading, before the exports are resolved.
  OESGJBTestProvider provider(OESGJBTestProvider::Path());
  ASSERT_TRUE(provider.Script(R"({"OES_GetProviderInfo": {"results": [5]}})"));
  CRF_OESGJBPlugin adapter;
  adapter.SetLogCallback(&LogRecorder::Callback);
  adapter.SetOESPath(OESGJBTestProvider::Path());
  EXPECT_FALSE(adapter.Load(OpenedLibrary(adapter.OESPath())));
  EXPECT_THAT(LogRecorder::Lines(), Contains(Line{0, "OES_GetErrMessage is NULL"}));

  // And from a provider without it.
  Load("{}", OESGJBTestProvider::Path(OESGJBTestProvider::kBare));
  EXPECT_EQ(adapter_.GetErrMessage(7, "", kSession), "OES_GetErrMessage FunPtr Is NULL");
  EXPECT_THAT(LogRecorder::Lines(), ElementsAre(Line{0, "OES_GetErrMessage is NULL"}));
}

// ---- What the flavour lacks ----

TEST_F(OESGJBPluginTest, TheOESV2OperationsItLacksIgnoreExportsOfTheirNames) {
  // An OESV2 provider has "OES_Session_Open" and the rest.
  Load("{}", OESV2TestProvider::Path());
  // The library loaded here does have exports of these names, so a lacked operation that reached
  // for one would show up in Calls().
  for (const LackedOperation& operation : OESGJBTraits::LackedOperations()) {
    SCOPED_TRACE(operation.name);
    Outputs outputs;

    // The shared "not supported" answer. It comes from the adapter alone: outputs stay as they
    // were, nothing is logged and no export is called.
    EXPECT_EQ(operation.run(adapter_, outputs), 250539758);

    ExpectAllUntouched(outputs);
    EXPECT_THAT(LogRecorder::Lines(), IsEmpty());
    EXPECT_THAT(Calls(), IsEmpty());
  }
}

// ---- Results ----

TEST_F(OESGJBPluginTest, CodeOneIsHandedBackByQueriesSigningAndVerifying) {
  // Code 1 is OES_NOTHING_TO_REPORT, and its handling follows from how each ProviderCall is built.
  // Returns() hands it back to the caller, as in GetSealInfo and Verify; Accepts() takes it as
  // success, as in RawSign; a call with neither, such as GetCert or GetSignInfo, treats it as a
  // failure. GetSealImageById hands it back because it returns early when GetSeal gives 1,
  // although GetSealImage itself counts it as a failure.
  ExpectCodeOneHandling({
      {"GetSealList", CodeOne::kHandedBack},
      {"GetSeal", CodeOne::kHandedBack},
      {"GetSealImageById", CodeOne::kHandedBack},
      {"GetSealInfo", CodeOne::kHandedBack},
      {"GetSignDateTime", CodeOne::kHandedBack},
      {"GetSignMethod", CodeOne::kHandedBack},
      {"GetDigestMethod", CodeOne::kHandedBack},
      {"Sign", CodeOne::kHandedBack},
      {"Verify", CodeOne::kHandedBack},
      {"CancelSeal", CodeOne::kHandedBack},
      {"PrintCheck", CodeOne::kHandedBack},
      {"RawSign", CodeOne::kSuccess},
      {"Login", CodeOne::kFailure},
      {"Logout", CodeOne::kFailure},
      {"GetSignInfo", CodeOne::kFailure},
      {"GetCert", CodeOne::kFailure},
      {"Digest", CodeOne::kFailure},
      {"DigestToBuffer", CodeOne::kFailure},
      {"DigestInit", CodeOne::kFailure},
      {"DigestUpdate", CodeOne::kFailure},
      {"DigestFinal", CodeOne::kFailure},
      {"GetSealImage", CodeOne::kFailure},
      {"GetSignImage", CodeOne::kFailure},
      {"RegisterDoc", CodeOne::kFailure},
  });
}

// ---- Extended exports and their fallbacks ----

TEST_F(OESGJBPluginTest, SealInfoTakesTheExtendedExportElseTheOESV2One) {
  using S = SignatureInfo;
  struct Case {
    const char* variant;
    // Holds the export's name, the call to run, the first call the provider should record, the
    // fields in the order of the export's outputs, and last the fields whose text is checked for
    // UTF-8. The order must match the Out() list in the adapter, since a swap of two outputs would
    // otherwise fill the wrong fields.
    RecordCase record;
  };
  const Case cases[] = {
      {OESGJBTestProvider::kFull,
       {"OES_GetSealInfoEx",
        [](CRF_OESGJBPlugin& a, SignatureInfo* info) {
          // Signature and seal identifier are accepted by GetSealInfo but never reach the
          // provider. The marker texts would appear in the recorded call if they did.
          return a.GetSealInfo(kSession, "not passed", "data", "not passed", info);
        },
        R"(OES_GetSealInfoEx("data")",
        {&S::SealID, &S::Version, &S::VenderID, &S::SealType, &S::SealName, &S::SealSignCertList,
         &S::ValidStart, &S::ValidEnd, &S::CreateDate, &S::SealSignCert, &S::SealSignMethod,
         &S::AuthDate, &S::AuthCert, &S::AuthSignMethod},
        {&S::SealID, &S::Version, &S::VenderID, &S::SealType, &S::ValidStart, &S::ValidEnd,
         &S::CreateDate, &S::SealSignMethod, &S::AuthDate, &S::AuthSignMethod}}},
      {OESGJBTestProvider::kWithoutEx,
       {"OES_GetSealInfo",
        [](CRF_OESGJBPlugin& a, SignatureInfo* info) {
          // With the extended export absent, the base class answers. The caller's arguments are
          // the same, but the three Auth fields are not among the outputs.
          return a.GetSealInfo(kSession, "not passed", "data", "not passed", info);
        },
        R"(OES_GetSealInfo("data")",
        {&S::SealID, &S::Version, &S::VenderID, &S::SealType, &S::SealName, &S::SealSignCertList,
         &S::ValidStart, &S::ValidEnd, &S::CreateDate, &S::SealSignCert, &S::SealSignMethod},
        {&S::SealID, &S::Version, &S::VenderID, &S::SealType, &S::ValidStart, &S::ValidEnd,
         &S::CreateDate, &S::SealSignMethod}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant);
    CRF_OESGJBPlugin adapter;  // each variant loads into an adapter of its own
    LoadInto(adapter, "{}", OESGJBTestProvider::Path(c.variant));

    // Exactly the two calls of the one export.
    ExpectRecordFilled(adapter, c.record);
  }
}

TEST_F(OESGJBPluginTest, ExtendedVerificationDeliversItsTextInAnExactBuffer) {
  // Each case scripts one code per provider call: [1] ends the query at the length call, [0, 1] at
  // the fill call. Either way the caller gets 1 and VerifyOutput keeps its old value, even though
  // a length had already been obtained in the second case.
  struct Case {
    const char* what;
    std::string script;  // of "OES_VerifyEx"
    int32_t result;
    // Compared with its full length: "ok\0yes" is six bytes, and the zero in the middle must not
    // cut it short.
    std::string output;  // VerifyOutput afterwards
  };
  const Case cases[] = {
      {"verified", R"({"outputs": ["ok\u0000yes"]})", 0, "ok\0yes"s},
      // Clamped to the seven bytes of the buffer: no spare byte to reach.
      {"a second length beyond the buffer",
       R"({"outputs": ["verified text"], "first_lengths": [7], "second_lengths": [50]})", 0,
       "verifie"},
      {"nothing to report at once", R"({"results": [1], "outputs": ["x"]})", 1, kUntouched},
      {"nothing to report at last", R"({"results": [0, 1], "outputs": ["x"]})", 1, kUntouched},
  };
  Load("{}");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Script(R"({"OES_VerifyEx": )" + c.script + "}");
    VerifyRequest request = AVerifyRequest();
    request.DocProperty = "doc";
    request.VerifyOnline = true;
    // A marker value, so that an output left alone can be told from one that was emptied.
    request.VerifyOutput = kUntouched;

    EXPECT_EQ(adapter_.Verify(kSession, request), c.result);

    EXPECT_EQ(request.VerifyOutput, c.output);
    const std::vector<std::string> calls = Calls();
    // Stops the test here when nothing was recorded, as front() on an empty vector is undefined.
    ASSERT_FALSE(calls.empty());
    // The leading null is the seal data, which goes through InOrAbsent, whereas the empty method
    // and time go through In and arrive as "". The 1 stands for VerifyOnline, and out(null,0)
    // marks the length call.
    EXPECT_EQ(calls.front(), R"(OES_VerifyEx(null, "doc", "dig", "", "", "sig", 1, out(null,0)))");
    // Code 1 is an answer and not an error, so no case may leave a line at level 0.
    EXPECT_THAT(LogRecorder::Lines(), Not(Contains(::testing::Field(&Line::level, 0))));
  }
}

TEST_F(OESGJBPluginTest, WithoutTheExtendedExportsTheOESV2OnesServeUnderTheirLabels) {
  struct Case {
    const char* export_name;
    std::function<int32_t(CRF_OESGJBPlugin&)> run;
    // The label in the error line, which need not equal the export's name: the fallback for seal
    // descriptions logs "GetSealInfo", while verification logs the "OES_Verify" set in the
    // constructor.
    const char* error_name;
  };
  const Case cases[] = {
      {"OES_Verify",
       [](CRF_OESGJBPlugin& a) {
         VerifyRequest request = AVerifyRequest();
         request.VerifyOutput = kUntouched;
         const int32_t result = a.Verify(kSession, request);
         EXPECT_EQ(request.VerifyOutput, kUntouched);
         return result;
       },
       "OES_Verify"},
      {"OES_GetSealInfo",
       [](CRF_OESGJBPlugin& a) {
         SignatureInfo info;
         return a.GetSealInfo(kSession, "sig", "data", "seal-1", &info);
       },
       "GetSealInfo"},
  };
  Load("{}", OESGJBTestProvider::Path(OESGJBTestProvider::kWithoutEx));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.export_name);
    Script("{\"" + std::string(c.export_name) + R"(": {"results": [7]}})");

    EXPECT_EQ(c.run(adapter_), 7);

    // Code 7 on the length call ends the query, so the export is called once, followed by the
    // lookup of its error text.
    EXPECT_THAT(ExportsCalled(), ElementsAre(c.export_name, "OES_GetErrMessage"));
    EXPECT_THAT(LogRecorder::Lines(), Contains(Line{0, ErrorLine(c.error_name, 7, kEmptyMessage)}));
  }
}

// ---- Signature contents ----

TEST_F(OESGJBPluginTest, SignatureInfoComesWholeFromOneExport) {
  using S = SignatureInfo;
  // No text is tested for UTF-8, SealData stays as it was and the seventeenth
  // output is kept nowhere.
  const RecordCase record = {
      "OES_GetSignInfo",
      [](CRF_OESGJBPlugin& a, SignatureInfo* info) {
        // The zero byte must reach the provider as part of the signature, which shows that the
        // length is passed and the text is not cut at the zero.
        return a.GetSignInfo(kSession, "sig\0"s, info);
      },
      R"(OES_GetSignInfo("sig\x00")",
      {&S::SignVersion,   &S::SealID,     &S::Version,          &S::VenderID,
       &S::SealType,      &S::SealName,   &S::SealSignCertList, &S::ValidStart,
       &S::ValidEnd,      &S::CreateDate, &S::SealSignCert,     &S::SealSignMethod,
       &S::SealSignature, &S::AuthDate,   &S::AuthCert,         &S::AuthSignMethod,
       nullptr,           &S::SignTime,   &S::DigestValue,      &S::DocProperty,
       &S::SignCert,      &S::SignMethod, &S::SignValue},
      {}};
  Load("{}");

  ExpectRecordFilled(record);
}

// ---- Seal images ----

TEST_F(OESGJBPluginTest, SealImageByIdGoesThroughGetSeal) {
  const std::string png = "\x89PNG\r\n\x1a\n\0\0"s;
  // The picture goes into the script as hex because its bytes are not valid JSON text.
  Load(R"({"OES_GetSeal": {"outputs": ["seal\u0000data"]},
           "OES_GetSealImage": {"outputs": [{"hex": ")" +
       Hex(png) + R"("}], "values": [10, 20]}})");
  SealImage image;

  EXPECT_EQ(adapter_.GetSealImageById(kSession, "seal-1", 3, &image), 0);

  EXPECT_EQ(image.SealPictureData, png);
  // The export delivers only the picture bytes and two numbers, so the type is set on the
  // adapter's side.
  EXPECT_EQ(image.SealPictureType, "PNG");
  EXPECT_EQ(image.SealPictureWidth, 10);
  EXPECT_EQ(image.SealPictureHeight, 20);
  // The seal data fetched by GetSeal is handed on whole, zero byte included, together with the
  // caller's render flag 3.
  EXPECT_THAT(Calls(), Contains(R"(OES_GetSealImage("seal\x00data", 3, out(null,0), &, &))"));
  // The order shows the nesting: the operation's own line, all of GetSeal, then the image query.
  // GetSeal's first trace is spelled out because the "sealID" line falls between "first begin" and
  // "first end".
  EXPECT_EQ(
      LogRecorder::Lines(),
      Concat(
          Concat({{2, "GetSealImage begin"}, {2, "OES_GetSeal first begin"}, {2, "sealID: seal-1"}},
                 Traces("OES_GetSeal", {" first end", " second begin", " second end"})),
          Traces("OES_GetSealImage", kQueryTraces)));
}

TEST_F(OESGJBPluginTest, SealImageByIdReportsAFailedGetSealOnceMore) {
  struct Case {
    int32_t get_seal_result;
    int error_lines;  // "Call OES plugin" lines with the label "GetSeal"
  };
  Load("{}");
  // Code 5 is logged once by GetSeal and once more by GetSealImageById, giving two equal lines.
  // Code 1 returns before the second report and is no error in GetSeal either, giving none.
  for (const Case c : {Case{5, 2}, Case{1, 0}}) {
    SCOPED_TRACE(c.get_seal_result);
    Script(R"({"OES_GetSeal": {"results": [)" + std::to_string(c.get_seal_result) + "]}}");
    SealImage image = {kUntouched, kUntouched, -4, -5};

    EXPECT_EQ(adapter_.GetSealImageById(kSession, "seal-1", 0, &image), c.get_seal_result);

    const Line error_line = {0, ErrorLine("GetSeal", c.get_seal_result, kEmptyMessage)};
    EXPECT_EQ(std::count(LogRecorder::Lines().begin(), LogRecorder::Lines().end(), error_line),
              c.error_lines);
    // Without seal data there is nothing to render, so the image export must not be reached and
    // the caller's image stays as it was.
    EXPECT_THAT(ExportsCalled(), Not(Contains("OES_GetSealImage")));
    EXPECT_EQ(image.SealPictureData, kUntouched);
  }
}

// ---- Arguments of their own shape ----

TEST_F(OESGJBPluginTest, DigestInitAndPrintCheckPassTheCallersSlots) {
  struct Case {
    const char* what;
    std::function<int32_t(CRF_OESGJBPlugin&)> run;
    std::string call;  // what the provider records
  };
  const Case cases[] = {
      {"DigestInit gives handle I's value, then fills it",
       [](CRF_OESGJBPlugin& a) {
         // The provider must see this 9 as its first argument, and the same slot must hold 42
         // afterwards. Clearing the slot before the call would lose the value.
         int32_t handle_i = 9;
         int32_t handle = -1;
         const int32_t result = a.DigestInit(kSession, Data("sm3"), 3, &handle_i, &handle);
         EXPECT_EQ(handle_i, 42);
         // DigestInit ignores its second handle, so the caller's value survives.
         EXPECT_EQ(handle, -1);
         return result;
       },
       R"(OES_Digest_Init(9, "sm3", &))"},
      {"PrintCheck gives the value's address",
       [](CRF_OESGJBPlugin& a) {
         int32_t value = 3;
         // The text is passed through c_str(), so the provider reads "te" and nothing after the
         // zero byte.
         const int32_t result = a.PrintCheck(kSession, "te\0xt"s, &value);
         EXPECT_EQ(value, 11);
         return result;
       },
       R"(OES_PrintCheck("te", &))"},
  };
  Load(R"({"OES_Digest_Init": {"values": [42]}, "OES_PrintCheck": {"values": [11]}})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);

    EXPECT_EQ(c.run(adapter_), 0);

    // Both operations use Once(): a single provider call, without the length call that queries
    // make first.
    EXPECT_THAT(Calls(), ElementsAre(c.call));
  }
}

TEST_F(OESGJBPluginTest, PrintCheckFailsOnlyOnANegativeCode) {
  struct Case {
    int32_t provider_result;
    bool error_line;
  };
  Load("{}");
  // Positive codes come back unchanged and without an error line, so 5 counts as an answer here
  // although the same kind of code fails elsewhere. Only -3 is logged, exactly once, and it too is
  // returned as it is.
  for (const Case c : {Case{0, false}, Case{5, false}, Case{-3, true}}) {
    SCOPED_TRACE(c.provider_result);
    Script(R"({"OES_PrintCheck": {"results": [)" + std::to_string(c.provider_result) + "]}}");
    int32_t value = 3;

    EXPECT_EQ(adapter_.PrintCheck(kSession, "text", &value), c.provider_result);

    const Line error_line = {0, ErrorLine("OES_PrintCheck", c.provider_result, kEmptyMessage)};
    EXPECT_EQ(std::count(LogRecorder::Lines().begin(), LogRecorder::Lines().end(), error_line),
              c.error_line ? 1 : 0);
  }
}

}  // namespace
