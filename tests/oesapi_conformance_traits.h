// The OESAPI generation in the adapter conformance suite
// (tests/adapter_conformance.h): its adapter, its scriptable test provider
// and its operations, once for each layout of the signing and verifying
// exports (OESAPIDatedTraits: the provider exports "OES_GetSignDateTime";
// OESAPIPlainTraits: it does not).
// Test-only; not thread-safe.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/oesapi_plugin.h"
#include "tests/adapter_conformance.h"
#include "tests/conformance_operation_calls.h"
#include "tests/oesapi_test_provider.h"

namespace adapter_test {

// Describes one adapter to a shared test suite as static tables: for an operation, the call to
// make, the export it reaches, the call text the provider should record and the log lines
// expected. The enum picks one of two provider layouts at compile time, and one template builds
// both descriptions, so an expectation that the layouts share is written once. Where they differ,
// the choice falls on the library variant, the log labels, the preamble lines and the date-time
// entry, which moves from one table to another. The tables are built on first use and handed out
// by const reference. The suite's concept is checked against both layouts at the end.
enum class OESAPILayout { kDated, kPlain };

// Holds static members only, so the suite takes it as a type argument and needs no object. The two
// instantiations share no data: a function-local table exists once for each layout, which lets its
// contents depend on kDated.
template <OESAPILayout kLayout>
struct OESAPITraits {
  // The single switch that the other members test, so a further difference between the layouts
  // belongs behind it too. Inside the class this bool hides nothing of OESAPITestProvider::kDated,
  // which is a variant's file name and is written with its class.
  static constexpr bool kDated = kLayout == OESAPILayout::kDated;

  using Adapter = CRF_OESAPIPlugin;
  // Differs by layout, so that results of the two instantiations can be told apart by this name.
  static constexpr const char* kGeneration = kDated ? "OESAPI" : "OESAPIPlain";
  static constexpr const char* kProviderName = "TestProviderAPI";
  static std::string Library() {
    // Both variants have every export but the sign time, which only the dated one has, so
    // Operations() can list the same entries for both apart from GetSignDateTime.
    return OESAPITestProvider::Path(kDated ? OESAPITestProvider::kDated
                                           : OESAPITestProvider::kPlain);
  }
  // Each with the layout's date-time export or without it, and nothing else.
  static std::string BareLibrary() {
    // The provider for the missing-export expectations. The dated variant keeps the date-time
    // export because without it the adapter would be expected to log the plain layout's preambles
    // and labels, and the dated texts in Operations() would not match.
    return OESAPITestProvider::Path(kDated ? OESAPITestProvider::kDatedBare
                                           : OESAPITestProvider::kBare);
  }
  static constexpr const char* kErrorTextExport = "OES_GetErrMessage";

  // No export takes a session.
  static std::string ErrorTextCall(int32_t /*session*/, int code) {
    // Spelled exactly as the provider records it: code 5 gives "OES_GetErrMessage(5,
    // out(null,0))". The session is left out, which is why the entries in Operations() set
    // error_session to 0 although most of them pass kSession to the adapter.
    return "OES_GetErrMessage(" + std::to_string(code) + ", out(null,0))";
  }

  // The operations that reach an export, each with the line expected when that export is missing
  // and the name under which its errors are reported. Several of those texts spell a name
  // differently from the export, such as "OESAPI_Degist is NULL" for OES_Digest. They are compared
  // as text, so keep the spelling in step with the adapter's messages and not with the export
  // names.
  static const std::vector<ProviderOperation>& Operations() {
    // Built by a lambda that runs once, on the first call, because the table needs a push_back
    // that depends on the layout. The vector then lives until the program ends, so references into
    // it stay valid.
    static const std::vector<ProviderOperation> operations = [] {
      // The entries use designated initialisers, which C++ requires in the order the fields are
      // declared. A field that is left out, such as two_call for Login, keeps the default of
      // ProviderOperation.
      std::vector<ProviderOperation> list = {
          {.name = "Login",
           .export_name = "OES_Login",
           .missing = {0, "OES_Login is NULL"},
           .error_name = "OESAPI_Login",
           .run = [](CRF_OESPlugin& a, Outputs&) { return a.Login("pw", "alice", kSession); },
           .error_session = 0},
          {.name = "Logout",
           .export_name = "OES_Logout",
           .missing = {0, "OES_Logout is NULL"},
           .error_name = "OESAPI_Logout",
           .run = [](CRF_OESPlugin& a, Outputs&) { return a.Logout(kSession); },
           .error_session = 0},
          {.name = "GetSealList",
           .export_name = "OES_GetSealList",
           .missing = {0, "OES_GetSealList is NULL"},
           .error_name = "GetSealList",
           .run = [](CRF_OESPlugin& a, Outputs& o) { return a.GetSealList(kSession, &o.list); },
           .two_call = true,
           .error_session = 0},
          {.name = "GetSealImageById",
           .export_name = "OES_GetSealImage",
           .missing = {0, "OES_GetSealImage is NULL"},
           .error_name = "GetSealImage",
           .run = [](CRF_OESPlugin& a,
                     Outputs& o) { return a.GetSealImageById(kSession, "seal-1", 0, &o.image); },
           .two_call = true,
           .error_session = 0},
          {.name = "GetSealInfo",
           .export_name = "OES_GetSealInfo",
           .missing = {0, "OES_GetSealInfo is NULL"},
           .error_name = "GetSealInfo",
           .run =
               [](CRF_OESPlugin& a, Outputs& o) {
                 // The four inputs are distinct texts, so a mixed-up argument order would show in
                 // a recorded call.
                 return a.GetSealInfo(kSession, "sig", "data", "seal-1", &o.info);
               },
           .two_call = true,
           .error_session = 0},
          {.name = "Sign",
           .export_name = "OES_Sign",
           .missing = {0, LayoutLabel("OES_Sign", "OES_SignNew") + " is NULL"},
           .error_name = "Sign",
           .run = [](CRF_OESPlugin& a,
                     Outputs& o) { return a.Sign(kSession, ASignRequest(), &o.text); },
           .two_call = true,
           .error_session = 0,
           .before_missing = SignPreamble()},
          {.name = "SignBM",
           .export_name = "OES_Sign_BM",
           .missing = {0, LayoutLabel("OES_Sign_BM", "OES_SignNewBM") + " is NULL"},
           .error_name = "SignBM",
           .run = [](CRF_OESPlugin& a,
                     Outputs& o) { return a.SignBM(kSession, ASignRequest(), &o.text); },
           .two_call = true,
           .error_session = 0,
           .before_missing = SignPreamble()},
          {.name = "Verify",
           .export_name = "OES_Verify",
           .missing = {0, LayoutLabel("OES_Verify", "OESAPI_VerifyNew") + " is NULL"},
           .error_name = "Verify",
           .run =
               [](CRF_OESPlugin& a, Outputs&) {
                 // The request is made anew inside the lambda, so a run starts from the same
                 // values however often the suite repeats it.
                 VerifyRequest request = AVerifyRequest();
                 return a.Verify(kSession, request);
               },
           .error_session = 0,
           .before_missing = VerifyPreamble()},
          {.name = "VerifyBM",
           .export_name = "OES_Verify_BM",
           .missing = {0, LayoutLabel("OES_Verify_BM", "OESAPI_VerifyNew_BM") + " is NULL"},
           .error_name = "Verify",
           .run =
               [](CRF_OESPlugin& a, Outputs&) {
                 // Errors of this call are expected under "Verify", the same name as in the entry
                 // above, while the line for a missing export has a label of its own. Don't derive
                 // one from the other.
                 VerifyRequest request = AVerifyRequest();
                 return a.VerifyBM(kSession, request);
               },
           .error_session = 0,
           .before_missing = VerifyPreamble()},
          {.name = "VerifySignatureInFile",
           .export_name = "OES_VerifySignatureInFile",
           .missing = {0, "OES_VerifySignatureInFile is NULL"},
           .error_name = "VerifySignatureInFile",
           .run = [](CRF_OESPlugin& a, Outputs&) { return a.VerifySignatureInFile(1, 2, 3, 4); },
           .error_session = 0},
          {.name = "GetDigestMethod",
           .export_name = "OES_GetDigestMethod",
           .missing = {0, "OES_GetDigestMethod is NULL"},
           .error_name = "GetDigestMethod",
           .run = [](CRF_OESPlugin& a, Outputs& o) { return a.GetDigestMethod(kSession, &o.text); },
           .two_call = true,
           .error_session = 0},
          {.name = "Digest",
           .export_name = "OES_Digest",
           .missing = {1, "OES_Digest is NULL"},
           .error_name = "Digest",
           .run = [](CRF_OESPlugin& a,
                     Outputs& o) { return a.Digest(kSession, "data", "sm3", &o.text); },
           .two_call = true,
           .error_session = 0},
          {.name = "DigestToBuffer",
           .export_name = "OES_Digest",
           .missing = {0, "OESAPI_Degist is NULL"},
           .error_name = "OESAPIDegist",
           .run =
               [](CRF_OESPlugin& a, Outputs& o) {
                 // Shares the export OES_Digest with the Digest entry but not its messages: here
                 // the missing export is reported at level 0 as "OESAPI_Degist is NULL", there at
                 // level 1 as "OES_Digest is NULL". The lengths 4 and 3 are the byte counts of
                 // "data" and "sm3", and must change with those texts.
                 return a.DigestToBuffer(kSession, Data("data"), 4, Data("sm3"), 3, &o.buffer,
                                         &o.length);
               },
           .two_call = true,
           .error_session = 0},
          {.name = "GetSignImage",
           .export_name = "OES_GetSignImage",
           .missing = {0, "OESAPI_GetSignImage is NULL"},
           .error_name = "OESAPI_GetSignImage",
           .run =
               [](CRF_OESPlugin& a, Outputs& o) {
                 // The second input is left out as a null pointer with length 0, while "sig" has
                 // its 3 bytes. The call fills two buffers with their lengths and a width and
                 // height, so separate fields of Outputs receive them.
                 return a.GetSignImage(kSession, Data("sig"), 3, nullptr, 0, 0, &o.buffer,
                                       &o.length, &o.buffer2, &o.length2, &o.width, &o.height);
               },
           .two_call = true,
           .error_session = 0},
          {.name = "DigestInit",
           .export_name = "OES_Digest_Init",
           .missing = {0, "OESAPI_Degist_Init is NULL"},
           .error_name = "OESAPIDegist_Init",
           .run =
               [](CRF_OESPlugin& a, Outputs& o) {
                 // Two handles come back, in handle_i and handle. The later digest calls in this
                 // table don't use them but pass the fixed numbers 1 and 2, so those entries can
                 // run without this one.
                 return a.DigestInit(kSession, Data("sm3"), 3, &o.handle_i, &o.handle);
               },
           .error_session = 0},
          {.name = "DigestUpdate",
           .export_name = "OES_Digest_Update",
           .missing = {0, "OESAPI_Degist_Update is NULL"},
           .error_name = "OESAPIDegist_Update",
           .run = [](CRF_OESPlugin& a,
                     Outputs&) { return a.DigestUpdate(kSession, 1, 2, Data("chunk"), 5); },
           .error_session = 0},
          {.name = "DigestFinal",
           .export_name = "OES_Digest_Final",
           .missing = {0, "OESAPI_Degist_Final is NULL"},
           .error_name = "OESAPIDegist_Final",
           .run = [](CRF_OESPlugin& a,
                     Outputs& o) { return a.DigestFinal(kSession, 1, 2, &o.buffer, &o.length); },
           .two_call = true,
           .error_session = 0},
          {.name = "SetOesEnv",
           .export_name = "OES_SetOesEnv",
           .missing = {0, "OESAPI_SetOesEnv is NULL"},
           .error_name = "OESAPI_SetOesEnv",
           .run = [](CRF_OESPlugin& a, Outputs&) { return a.SetOesEnv(1, 2); },
           .error_session = 0},
          {.name = "CancelSeal",
           .export_name = "OES_CancelSeal",
           .missing = {0, "OES_CancelSeal NULL"},
           .error_name = "OES_CancelSeal",
           .run = [](CRF_OESPlugin& a, Outputs&) { return a.CancelSeal(kSession, Data("sig"), 3); },
           .error_session = 0},
          {.name = "ProtectSign",
           .export_name = "OES_ProtectSign",
           .missing = {0, "OES_ProtectSign is NULL"},
           .error_name = "OES_ProtectSign",
           .run = [](CRF_OESPlugin& a,
                     Outputs& o) { return a.ProtectSign(0, "first", "second", 1, &o.text); },
           .two_call = true,
           .error_session = 0},
          {.name = "GetSignInfo",
           .export_name = "OES_GetSignInfo",
           .missing = {0, "OES_GetSignInfo is NULL"},
           .error_name = "OES_GetSignInfo",
           .run = [](CRF_OESPlugin& a,
                     Outputs& o) { return a.GetSignInfo(kSession, "sig", &o.info); },
           .two_call = true,
           .error_session = 0},
      };
      // Without the export the local clock answers; the plain layout has none.
      if (kDated) {
        // Added for the dated layout only. In the plain layout the same operation is expected to
        // answer without a provider call, so it stands in LackedOperations() instead; an operation
        // should be in one of the two tables for a given layout.
        list.push_back({.name = "GetSignDateTime",
                        .export_name = "OES_GetSignDateTime",
                        .missing = {},  // nothing to report: the clock answers
                        .error_name = "GetSignDateTime",
                        .run = [](CRF_OESPlugin& a,
                                  Outputs& o) { return a.GetSignDateTime(kSession, &o.text); },
                        .two_call = true,
                        .error_session = 0});
      }
      // The table has 21 entries in the plain layout and 22 in the dated one, with GetSignDateTime
      // last.
      return list;
    }();
    return operations;
  }

  // "2024/01/02 03:04:05Z": a time in the form the adapter writes it.
  static bool IsLocalTimeText(const std::string& text) {
    // The pattern has 20 characters, and the size is compared first because std::equal reads as
    // many characters of the text as the pattern has; a shorter text would be read past its end.
    // "2024/01/02 03:04:05Z" matches, while "2024-01-02 03:04:05Z" fails at the fifth character.
    // Only the shape is tested, not the ranges: "9999/99/99 99:99:99Z" matches as well.
    const std::string_view form = "0000/00/00 00:00:00Z";  // 0: any digit
    return text.size() == form.size() &&
           std::equal(form.begin(), form.end(), text.begin(),
                      [](char f, char c) { return f == '0' ? c >= '0' && c <= '9' : f == c; });
  }

  // Operations expected to be answered without an export of this provider. An entry gives the
  // name, the call, the expected code and, where it matters, the expected text and log lines.
  static const std::vector<LackedOperation>& LackedOperations() {
    static const std::vector<LackedOperation> operations = [] {
      // Two groups are joined: GetSeal and GetSignMethod, which are expected to answer 0, and the
      // names given to Lacked, which share the one code that follows them. An operation that gains
      // an export has to leave this table and enter Operations().
      std::vector<LackedOperation> list = Joined(
          {
              // No seal data apart from the seal: asking for it succeeds with nothing.
              {"GetSeal", StandardCall("GetSeal"), 0},
              // No signing-method export: the method is no text.
              {"GetSignMethod", StandardCall("GetSignMethod"), 0, ""},
          },
          Lacked({"GetSealImage", "OpenSession", "CloseSession", "GetUserSealList", "SetSignState",
                  "PrintCheck", "RegisterDoc", "GetCertList", "GetCert", "GetRawSignInfo",
                  "RawSign", "GetTimeStamp", "GetTimeStampInfo", "VerifyTimeStamp",
                  "GetParamNameList", "SetExtendParam", "VerifyCertChains", "VerifyCertCRL"},
                 250539758));
      // The text can't be known in advance, so a predicate on its form stands in for a fixed
      // value. The log line is expected at level 2 and is one string, split in the source into two
      // adjacent literals.
      if (!kDated) {
        // Without the export, the time is the local one.
        list.push_back({"GetSignDateTime",
                        StandardCall("GetSignDateTime"),
                        0,
                        ::testing::Truly(IsLocalTimeText),
                        {{2,
                          "OES_GetSignDateTime is NULL,but we suppose the oesapi is new without "
                          "OES_GetSignDateTime"}}});
      }
      // Only the plain layout has the extra entry at the end, the counterpart of the one that
      // Operations() adds for the dated layout.
      return list;
    }();
    return operations;
  }

  // HasDigestInit asks the provider with an empty call, which answers a code
  // of its own when it has no incremental digests.
  static const std::vector<AnswerOperation>& AnswerOperations() {
    // Questions with the provider script, the expected answer and the calls that should be
    // recorded. OESAPITraits without arguments means the current instantiation, so the error-text
    // answers use this layout's ErrorTextCall. The two HasDigestInit entries expect the same
    // recorded call and differ in the script: with "{}" the answer is "true", and with the result
    // 12648453 it is "false".
    static const std::vector<AnswerOperation> operations = Joined(
        ErrorTextAnswers<OESAPITraits>("GetErrMessage return ErrorMessage Is Empty."),
        {
            {"HasDigestInit", "{}", AskHasDigestInit, "true", {"OES_Digest_Init(null, null)"}},
            {"HasDigestInit of a provider without it",
             R"({"OES_Digest_Init": {"results": [12648453]}})",
             AskHasDigestInit,
             "false",
             {"OES_Digest_Init(null, null)"}},
        });
    return operations;
  }

  // Operations that give back a text, each with the exact call text expected from the provider and
  // the expected log lines. The inputs hold zero bytes where they can, to show that lengths are
  // kept on the way to the provider.
  static const std::vector<TextOperation>& TextOperations() {
    static const std::vector<TextOperation> operations = [] {
      // The label differs by layout, but the export in the entries below stays OES_Sign or
      // OES_Sign_BM: the plain layout is expected to log "OES_SignNew" while it calls OES_Sign.
      const std::string sign = LayoutLabel("OES_Sign", "OES_SignNew");
      const std::string sign_bm = LayoutLabel("OES_Sign_BM", "OES_SignNewBM");
      // The piece of the recorded call that only the dated layout has, with its own comma and
      // space. The dated call reads "d\x00g", "2024/01/02", out(null,0), and the plain one reads
      // "d\x00g", out(null,0).
      const std::string time = kDated ? R"("2024/01/02", )" : "";
      std::vector<TextOperation> list = {
          {"GetDigestMethod", "OES_GetDigestMethod",
           [](CRF_OESPlugin& a, std::string* out) { return a.GetDigestMethod(kSession, out); },
           "OES_GetDigestMethod(out(null,0))", Traces("OES_GetDigestMethod", kQueryTraces)},
          {"Digest", "OES_Digest",
           [](CRF_OESPlugin& a, std::string* out) {
             // The length is given because a std::string made from the literal alone would stop at
             // the zero byte and hold just "da". The provider's record shows that byte as \x00,
             // which the raw string literal below spells out as four plain characters.
             return a.Digest(kSession, std::string("da\0ta", 5), "sm3", out);
           },
           R"(OES_Digest("da\x00ta", "sm3", out(null,0)))", Traces("OES_Digest", kQueryTraces)},
          {"Sign", "OES_Sign",
           [](CRF_OESPlugin& a, std::string* out) {
             // The request also sets a method, "not passed". The expected call has no place for
             // it, so a method that slipped through would make the comparison fail.
             return a.Sign(kSession, ZeroDigestSignRequest(), out);
           },
           R"(OES_Sign("seal-1", "doc", "d\x00g", )" + time + "out(null,0))", SigningLines(sign)},
          {"SignBM without extra parameters", "OES_Sign_BM",
           [](CRF_OESPlugin& a, std::string* out) {
             // An empty document property is expected as "", while extra parameters that are not
             // set are expected as null. The two cases must not be folded into one when the
             // arguments are prepared.
             SignRequest request = ZeroDigestSignRequest();
             request.DocProperty = "";
             return a.SignBM(kSession, request, out);
           },
           R"(OES_Sign_BM("seal-1", "", "d\x00g", )" + time + "null, null, null, out(null,0))",
           SigningLines(sign_bm)},
          {"SignBM with extra parameters", "OES_Sign_BM",
           [](CRF_OESPlugin& a, std::string* out) {
             // The middle parameter is left unset on purpose: the record must read "e1", null,
             // "e3", which shows that a gap stays in its place and the third value doesn't move
             // up.
             SignRequest request = ZeroDigestSignRequest();
             request.ExtraParam1 = "e1";
             request.ExtraParam3 = "e3";
             return a.SignBM(kSession, request, out);
           },
           R"(OES_Sign_BM("seal-1", "doc", "d\x00g", )" + time +
               R"("e1", null, "e3", out(null,0)))",
           SigningLines(sign_bm)},
          {"ProtectSign",
           "OES_ProtectSign",
           [](CRF_OESPlugin& a, std::string* out) {
             // Session 99 is a number that appears nowhere in the expected call, so the session is
             // not passed on. The 7 bytes of "sec\0ond" include the zero, and -3 shows that the
             // sign of the number is kept.
             return a.ProtectSign(99, "first", std::string("sec\0ond", 7), -3, out);
           },
           R"(OES_ProtectSign("first", "sec\x00ond", -3, out(null,0)))",
           {{3, "OES_ProtectSign first begin"},
            {3, "OES_ProtectSign first end"},
            {3, "OES_ProtectSign second begin"},
            {3, "OES_ProtectSign second end"}}},
      };
      // Only the dated provider can record this call. The plain layout checks the operation in
      // LackedOperations().
      if (kDated) {
        list.push_back(
            {"GetSignDateTime", "OES_GetSignDateTime",
             [](CRF_OESPlugin& a, std::string* out) { return a.GetSignDateTime(kSession, out); },
             "OES_GetSignDateTime(out(null,0))", Traces("OES_GetSignDateTime", kQueryTraces)});
      }
      // Returned by value into the static above, so the label and time strings made for the build
      // may go away; the entries hold their own joined texts.
      return list;
    }();
    return operations;
  }

  // Operations that give back an owned buffer and its length instead of a string.
  static const std::vector<BufferOperation>& BufferOperations() {
    static const std::vector<BufferOperation> operations = {
        // Handle I is the provider's handle; the other one is not passed.
        {"DigestFinal", "OES_Digest_Final",
         [](CRF_OESPlugin& a, OwnedBuffer* buffer, int* length) {
           // Two different numbers tell the handles apart: the record must show 9, and a mix-up
           // would show 42.
           return a.DigestFinal(kSession, 9, 42, buffer, length);
         },
         "OES_Digest_Final(9, out(null,0))", Traces("OESAPIDegist_Final", kQueryTraces)},
        {"DigestToBuffer",
         "OES_Digest",
         [](CRF_OESPlugin& a, OwnedBuffer* buffer, int* length) {
           // The length 5 counts the zero byte in the middle. The empty list means that no trace
           // lines are expected here, although the Digest entry in TextOperations() reaches the
           // same export and has them.
           return a.DigestToBuffer(kSession, Data(std::string("da\0ta", 5)), 5, Data("sm3"), 3,
                                   buffer, length);
         },
         R"(OES_Digest("da\x00ta", "sm3", out(null,0)))",
         {}},
    };
    return operations;
  }

 private:
  // Picks the name that the adapter is expected to log for the layout: for "OES_Sign" and
  // "OES_SignNew" it gives the first when dated and the second when plain. The names are labels in
  // log lines, not exports to look up.
  static std::string LayoutLabel(const char* dated, const char* plain) {
    return kDated ? dated : plain;
  }

  // What signing and verifying say of the plain layout before they start.
  static std::vector<Line> SignPreamble() {
    // One warning at level 2 in the plain layout and nothing in the dated one. It is expected
    // before a missing-export line and, through SigningLines(), before a successful call, for Sign
    // and SignBM alike.
    if (kDated) return {};
    return {{2, "OES_Sign without OES_GetSignDateTime"}};
  }
  // The verifying counterpart, with the prefix OESAPI_ in its text where the signing line has
  // OES_.
  static std::vector<Line> VerifyPreamble() {
    if (kDated) return {};
    return {{2, "OESAPI_Verify without OESAPI_GetSignDateTime"}};
  }

  // The lines of a successful signing call under `label`.
  static std::vector<Line> SigningLines(const std::string& label) {
    // Order matters, as the lines are listed in the sequence of the log. For "OES_SignNew" they
    // are the preamble, "OES_SignNew first begin", "sealID Is seal-1", then " first end", " second
    // begin" and " second end" under the same label. The seal name is fixed, so the helper suits
    // only requests for "seal-1".
    return Concat(Concat(SignPreamble(), {{2, label + " first begin"}, {2, "sealID Is seal-1"}}),
                  Traces(label, {" first end", " second begin", " second end"}));
  }

  // A signing request whose digest holds a zero byte, with a sign time (which
  // only the dated layout passes) and a method (which neither passes).
  static SignRequest ZeroDigestSignRequest() {
    // Starts from the common request and overrides three fields, so the seal and the document
    // property in the expected calls, "seal-1" and "doc", come from ASignRequest().
    SignRequest request = ASignRequest();
    request.DigestData = std::string("d\0g", 3);
    request.SignTime = "2024/01/02";
    request.SignMethod = "not passed";
    return request;
  }
};

using OESAPIDatedTraits = OESAPITraits<OESAPILayout::kDated>;
using OESAPIPlainTraits = OESAPITraits<OESAPILayout::kPlain>;

// Fails the build, not a test run, when a member the suite asks for is absent or has the wrong
// form.
static_assert(ConformanceTraits<OESAPIDatedTraits>);
// Checked apart from the dated layout because each instantiation is a type of its own.
static_assert(ConformanceTraits<OESAPIPlainTraits>);

}  // namespace adapter_test
