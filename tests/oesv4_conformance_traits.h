// The OESV4 generation in the adapter conformance suite
// (tests/adapter_conformance.h): its adapter, its scriptable test provider
// and its operations.
// Test-only; not thread-safe.
#pragma once

#include <string>
#include <vector>

#include "adapters/oesv4_plugin.h"
#include "tests/adapter_conformance.h"
#include "tests/conformance_operation_calls.h"
#include "tests/oesv4_test_provider.h"

namespace adapter_test {

struct OESV4Traits {
  using Adapter = CRF_OESV4Plugin;
  static constexpr const char* kGeneration = "OESV4";
  // This name is part of the error lines the suite expects, so it has to agree with the name the
  // adapter writes there for the test provider.
  static constexpr const char* kProviderName = "TestProviderV4";
  static std::string Library() { return OESV4TestProvider::Path(); }
  static std::string BareLibrary() { return OESV4TestProvider::Path(OESV4TestProvider::kBare); }
  static constexpr const char* kErrorTextExport = "OESV4_GetErrMessage";

  static std::string ErrorTextCall(int32_t session, int code) {
    // Unlike the OESV2 family's version, the session is part of the line, before the code. Session
    // 5 and code 7 give "OESV4_GetErrMessage(5, 7, out(null,0))".
    return "OESV4_GetErrMessage(" + std::to_string(session) + ", " + std::to_string(code) +
           ", out(null,0))";
  }

  static const std::vector<ProviderOperation>& Operations() {
    // The table is built on the first call and lives until the program ends, so references to its
    // rows stay valid. After the call come the two-call flag, the flag for an expected error line
    // and the session that goes with the error; trailing values left out take the struct's
    // defaults. OpenSession names kWrittenSession because its session exists only once the call
    // has written it, and VerifySignatureInFile names 0 because it takes none. Missing-export
    // texts vary, such as "NULL" against "is NULL", and have to be kept as they are.
    static const std::vector<ProviderOperation> operations = {
        {"OpenSession",
         "OESV4_OpenSession",
         {1, "OESV4_OpenSession NULL"},
         "OESV4_OpenSession",
         [](CRF_OESPlugin& a, Outputs& o) { return a.OpenSession(&o.session); },
         false,
         true,
         kWrittenSession},
        {"CloseSession",
         "OESV4_CloseSession",
         {1, "OESV4_CloseSession NULL"},
         "OESV4_CloseSession",
         [](CRF_OESPlugin& a, Outputs&) { return a.CloseSession(kSession); }},
        {"Login",
         "OESV4_Login",
         {0, "OESV4_Login is NULL"},
         "OESV4_Login",
         [](CRF_OESPlugin& a, Outputs&) { return a.Login("pw", "alice", kSession); }},
        {"Logout",
         "OESV4_Logout",
         {0, "OESV4_Logout is NULL"},
         "OESV4_Logout",
         [](CRF_OESPlugin& a, Outputs&) { return a.Logout(kSession); }},
        {"GetSealList",
         "OESV4_GetSealList",
         {0, "OESV4_GetSealList is NULL"},
         "OESV4_GetSealList",
         [](CRF_OESPlugin& a, Outputs& o) { return a.GetSealList(kSession, &o.list); },
         true},
        {"GetSealImageById",
         "OESV4_GetSealImageById",
         {0, "OESV4_GetSealImageById is NULL"},
         "OESV4_GetSealImageById",
         [](CRF_OESPlugin& a, Outputs& o) {
           // This generation has an export of its own for the image by id, whereas the OESV2
           // family serves the same method through OES_GetSeal. Scripting the seal export would
           // therefore have no effect on this row.
           return a.GetSealImageById(kSession, "seal-1", 0, &o.image);
         },
         true},
        {"CancelSeal",
         "OESV4_CancelSeal",
         {0, "OESV4_CancelSeal NULL"},
         "OESV4_CancelSeal",
         [](CRF_OESPlugin& a, Outputs&) { return a.CancelSeal(kSession, Data("sig"), 3); }},
        {"GetSealInfo",
         "OESV4_GetSealInfoById",
         {0, "OESV4_GetSealInfoById is NULL"},
         "OESV4_GetSealInfoById",
         [](CRF_OESPlugin& a, Outputs& o) {
           // The method and its export have different names, and scripts go by the export's. The
           // answer lands in the record `o.info` instead of a single text.
           return a.GetSealInfo(kSession, "sig", "data", "seal-1", &o.info);
         },
         true},
        {"Sign",
         "OESV4_Sign",
         {0, "OESV4_Sign is NULL"},
         "OESV4_Sign",
         [](CRF_OESPlugin& a, Outputs& o) { return a.Sign(kSession, ASignRequest(), &o.text); },
         true},
        {"SetSignState",
         "OESV4_SetSignState",
         {0, "m_pDll_SetSignState is NULL"},
         "OESV4_SetSignState",
         [](CRF_OESPlugin& a, Outputs&) { return a.SetSignState(kSession, "state"); }},
        {"SignBM",
         "OESV4_Sign_BM",
         {0, "OESV4_Sign_BM is NULL"},
         "OESV4_Sign_BM",
         [](CRF_OESPlugin& a, Outputs& o) { return a.SignBM(kSession, ASignRequest(), &o.text); },
         true},
        {"Verify",
         "OESV4_Verify",
         {0, "OESV4_Verify is NULL"},
         "OESV4_Verify",
         [](CRF_OESPlugin& a, Outputs&) {
           // The request is a named local, built anew on each run, so whatever a call might do to
           // it cannot carry over into the next one.
           VerifyRequest request = AVerifyRequest();
           return a.Verify(kSession, request);
         }},
        {"VerifyBM",
         "OESV4_Verify_BM",
         {0, "OESV4_Verify_BM is NULL"},
         "OESV4_Verify_BM",
         [](CRF_OESPlugin& a, Outputs&) {
           // The same request as for Verify goes to a separate export, so each of the two needs
           // its own script and its own missing-export line.
           VerifyRequest request = AVerifyRequest();
           return a.VerifyBM(kSession, request);
         }},
        {"GetSignDateTime",
         "OESV4_GetDateTime",
         {},
         "OESV4_GetDateTime",
         [](CRF_OESPlugin& a, Outputs& o) { return a.GetSignDateTime(kSession, &o.text); },
         true},
        {"GetSignMethod",
         "OESV4_GetSignMethod",
         {0, "OESV4_GetSignMethod is NULL"},
         "OESV4_GetSignMethod",
         [](CRF_OESPlugin& a, Outputs& o) { return a.GetSignMethod(kSession, &o.text); },
         true},
        {"GetDigestMethod",
         "OESV4_GetDigestMethod",
         {0, "OESV4_GetDigestMethod is NULL"},
         "OESV4_GetDigestMethod",
         [](CRF_OESPlugin& a, Outputs& o) { return a.GetDigestMethod(kSession, &o.text); },
         true},
        {"Digest",
         "OESV4_Digest",
         {0, "OESV4_Digest is NULL"},
         "OESV4_Digest",
         [](CRF_OESPlugin& a, Outputs& o) { return a.Digest(kSession, "data", "sm3", &o.text); },
         true},
        {"DigestToBuffer",
         "OESV4_Digest",
         {0, "OESV4_Digest is NULL"},
         "OESV4_Digest",
         [](CRF_OESPlugin& a, Outputs& o) {
           // Digest and this method share one export, and here they also share the missing-export
           // line and the function name, which the OESV2 family keeps apart. The counts 4 and 3
           // are the byte lengths of the two texts.
           return a.DigestToBuffer(kSession, Data("data"), 4, Data("sm3"), 3, &o.buffer, &o.length);
         },
         true},
        {"GetSealImage",
         "OESV4_GetSealImage",
         {0, "OESV4_GetSealImage is NULL"},
         "OESV4_GetSealImage",
         [](CRF_OESPlugin& a, Outputs& o) {
           // The input is the 4 bytes of "seal", and the null pointer with length 0 leaves the
           // second input empty. Both buffers, their lengths, the width and the height are
           // separate outputs of one operation.
           return a.GetSealImage(kSession, Data("seal"), 4, nullptr, 0, 0, &o.buffer, &o.length,
                                 &o.buffer2, &o.length2, &o.width, &o.height);
         },
         true},
        {"GetSignImage",
         "OESV4_GetSignImage",
         {0, "OESV4_GetSignImage is NULL"},
         "OESV4_GetSignImage",
         [](CRF_OESPlugin& a, Outputs& o) {
           // Arguments and outputs have the same layout as for GetSealImage, with the 3 bytes of
           // "sig" as input, so a change to one call usually concerns the other.
           return a.GetSignImage(kSession, Data("sig"), 3, nullptr, 0, 0, &o.buffer, &o.length,
                                 &o.buffer2, &o.length2, &o.width, &o.height);
         },
         true},
        {"DigestInit",
         "OESV4_Digest_Init",
         {0, "OESV4_Digest_Init is NULL"},
         "OESV4_Degist_Init",
         [](CRF_OESPlugin& a, Outputs& o) {
           // Two spellings are expected for this operation: the missing-export line says Digest,
           // while error lines name the function with Degist. DigestFinal has the same pair;
           // DigestUpdate uses one spelling for both.
           return a.DigestInit(kSession, Data("sm3"), 3, &o.handle_i, &o.handle);
         }},
        {"GetParamNameList",
         "OESV4_GetParamNameList",
         {0, "OESV4_GetParamNameList is NULL"},
         "OESV4_GetParamNameList",
         [](CRF_OESPlugin& a, Outputs& o) { return a.GetParamNameList(kSession, &o.text); },
         true},
        {"SetExtendParam",
         "OESV4_SetExtendParam",
         {0, "OESV4_SetExtendParam is NULL"},
         "OESV4_SetExtendParam",
         [](CRF_OESPlugin& a, Outputs&) { return a.SetExtendParam(kSession, "name", "value"); }},
        {"GetTimeStamp",
         "OESV4_GetTimeStamp",
         {0, "OESV4_GetTimeStamp is NULL"},
         "OESV4_GetTimeStamp",
         [](CRF_OESPlugin& a, Outputs& o) { return a.GetTimeStamp(kSession, "dig", &o.text); },
         true},
        {"GetTimeStampInfo",
         "OESV4_GetTimeStampInfo",
         {0, "OESV4_GetTimeStampInfo is NULL"},
         "OESV4_GetTimeStampInfo",
         [](CRF_OESPlugin& a, Outputs& o) {
           // Three texts come back from one export, each into its own slot, so one text
           // overwriting another cannot go unnoticed when the slots are compared.
           return a.GetTimeStampInfo(kSession, "ts", &o.text, &o.text2, &o.text3);
         },
         true},
        {"VerifyTimeStamp",
         "OESV4_VerifyTimeStamp",
         {0, "OESV4_VerifyTimeStamp is NULL"},
         "OESV4_VerifyTimeStamp",
         [](CRF_OESPlugin& a, Outputs&) { return a.VerifyTimeStamp(kSession, "dig", "ts"); }},
        {"DigestUpdate",
         "OESV4_Digest_Update",
         {0, "OESV4_Digest_Update is NULL"},
         "OESV4_Digest_Update",
         [](CRF_OESPlugin& a, Outputs&) {
           return a.DigestUpdate(kSession, 1, 2, Data("chunk"), 5);
         }},
        {"DigestFinal",
         "OESV4_Digest_Final",
         {0, "OESV4_Digest_Final is NULL"},
         "OESV4_Degist_Final",
         [](CRF_OESPlugin& a, Outputs& o) {
           // The first flag makes this a size query followed by a fetch, unlike DigestInit and
           // DigestUpdate, which return no buffer and call their export once.
           return a.DigestFinal(kSession, 1, 2, &o.buffer, &o.length);
         },
         true},
        {"GetSignInfo",
         "OESV4_GetSignInfo",
         {0, "OESV4_GetSignInfo is NULL"},
         "OESV4_GetSignInfo",
         [](CRF_OESPlugin& a, Outputs& o) { return a.GetSignInfo(kSession, "sig", &o.info); },
         true},
        {"GetCertList",
         "OESV4_GetCertList",
         {0, "OESV4_GetCertList is NULL"},
         "OESV4_GetCertList",
         [](CRF_OESPlugin& a, Outputs& o) { return a.GetCertList(kSession, &o.list); },
         true},
        {"GetCert",
         "OESV4_GetCertById",
         {0, "OESV4_GetCertById is NULL"},
         "OESV4_GetCertById",
         [](CRF_OESPlugin& a, Outputs& o) { return a.GetCert(kSession, "cert-1", &o.text); },
         true},
        {"GetRawSignInfo",
         "OESV4_GetRawSignInfo",
         {0, "OESV4_GetRawSignInfo is NULL"},
         "OESV4_GetRawSignInfo",
         [](CRF_OESPlugin& a, Outputs& o) { return a.GetRawSignInfo(kSession, "sig", &o.info); },
         true},
        {"RawSign",
         "OESV4_RawSign",
         {0, "OESV4_RawSign is NULL"},
         "OESV4_RawSign",
         [](CRF_OESPlugin& a, Outputs& o) { return a.RawSign(kSession, ASignRequest(), &o.text); },
         true},
        {"VerifySignatureInFile",
         "OES_VerifySignatureInFile",
         {0, "OES_VerifySignatureInFile is NULL"},
         "VerifySignatureInFile",
         [](CRF_OESPlugin& a, Outputs&) { return a.VerifySignatureInFile(1, 2, 3, 4); },
         false,
         true,
         0},
        {"VerifyCertChains",
         "OESV4_VerifyCertChains",
         {0, "OESV4_VerifyCertChains is NULL"},
         "",
         [](CRF_OESPlugin& a, Outputs& o) {
           // The second flag is false: a failure code is handed back without an error line. The
           // function name is therefore empty, as no line exists that could contain it.
           return a.VerifyCertChains(kSession, "cert", "time", true, &o.text);
         },
         true,
         false},
        {"VerifyCertCRL",
         "OESV4_VerifyCertCRL",
         {0, "OESV4_VerifyCertCRL is NULL"},
         "",
         [](CRF_OESPlugin& a, Outputs& o) {
           // As with VerifyCertChains, the code is returned without an error line. The three texts
           // still come from a size query and a second call.
           return a.VerifyCertCRL(kSession, "cert", "time", &o.text, &o.text2, &o.text3);
         },
         true,
         false},
    };
    return operations;
  }

  static const std::vector<LackedOperation>& LackedOperations() {
    static const std::vector<LackedOperation> operations = Joined(
        // OESV4 keeps no seal data apart from the seal: asking for it succeeds
        // with nothing.
        Lacked({"GetSeal"}, 0),
        Lacked({"GetUserSealList", "SetOesEnv", "PrintCheck", "RegisterDoc", "ProtectSign"},
               250539758));
    return operations;
  }

  static const std::vector<AnswerOperation>& AnswerOperations() {
    static const std::vector<AnswerOperation> operations =
        Joined(ErrorTextAnswers<OESV4Traits>("OESV4_GetErrMessage Return Message Is Empty."),
               {
                   {"HasDigestInit",
                    "{}",
                    AskHasDigestInit,
                    "true",
                    {},
                    {{2, "Dll_OESV4_Digest_InitType is TRUE"}}},
               });
    return operations;
  }

  static const std::vector<TextOperation>& TextOperations() {
    // No row here expects a not-UTF-8 report, although the suite's answer is not UTF-8; the OESV2
    // family does expect one for two of its methods. GetSignMethod writes no " first end" trace,
    // so its list is spelled out. SignBM appears twice under different names to cover both forms
    // of its optional arguments.
    static const std::vector<TextOperation> operations = {
        {"GetDigestMethod", "OESV4_GetDigestMethod",
         [](CRF_OESPlugin& a, std::string* out) { return a.GetDigestMethod(kSession, out); },
         "OESV4_GetDigestMethod(5, out(null,0))", Traces("OESV4_GetDigestMethod", kQueryTraces)},
        {"GetSignMethod", "OESV4_GetSignMethod",
         [](CRF_OESPlugin& a, std::string* out) { return a.GetSignMethod(kSession, out); },
         "OESV4_GetSignMethod(5, out(null,0))",
         Traces("OESV4_GetSignMethod", {" first begin", " second begin", " second end"})},
        {"GetParamNameList", "OESV4_GetParamNameList",
         [](CRF_OESPlugin& a, std::string* out) { return a.GetParamNameList(kSession, out); },
         "OESV4_GetParamNameList(5, out(null,0))", Traces("OESV4_GetParamNameList", kQueryTraces)},
        {"GetSignDateTime", "OESV4_GetDateTime",
         [](CRF_OESPlugin& a, std::string* out) { return a.GetSignDateTime(kSession, out); },
         "OESV4_GetDateTime(5, out(null,0))", Traces("OESV4_GetDateTime", kQueryTraces)},
        {"GetCert", "OESV4_GetCertById",
         [](CRF_OESPlugin& a, std::string* out) {
           // The count 7 covers c, e, r, t, the zero byte, i and d. Without it the id would end at
           // "cert", and the record line could not show cert\x00id.
           return a.GetCert(kSession, std::string("cert\0id", 7), out);
         },
         R"(OESV4_GetCertById(5, "cert\x00id", out(null,0)))",
         Traces("OESV4_GetCertById", kQueryTraces)},
        {"GetTimeStamp", "OESV4_GetTimeStamp",
         [](CRF_OESPlugin& a, std::string* out) { return a.GetTimeStamp(kSession, "dig", out); },
         R"(OESV4_GetTimeStamp(5, "dig", out(null,0)))",
         Traces("OESV4_GetTimeStamp", kQueryTraces)},
        {"Digest", "OESV4_Digest",
         [](CRF_OESPlugin& a, std::string* out) { return a.Digest(kSession, "data", "sm3", out); },
         R"(OESV4_Digest(5, "data", "sm3", out(null,0)))", Traces("OESV4_Digest", kQueryTraces)},
        {"Sign", "OESV4_Sign",
         [](CRF_OESPlugin& a, std::string* out) {
           // The export receives the seal, the document and the digest. The request's time and
           // method are filled as well, and the expected line holds neither, so passing them on
           // would fail the row.
           return a.Sign(kSession, ZeroDigestSignRequest(), out);
         },
         R"(OESV4_Sign(5, "seal-1", "doc", "d\x00g", out(null,0)))",
         Concat({{2, "OESV4_Sign first begin"}, {2, "sealID Is seal-1"}},
                Traces("OESV4_Sign", {" first end", " second begin", " second end"}))},
        {"SignBM without extra parameters", "OESV4_Sign_BM",
         [](CRF_OESPlugin& a, std::string* out) {
           SignRequest request = ZeroDigestSignRequest();
           // An empty document property and unset extra parameters are told apart: the first has
           // to arrive as "", the three others as null. Had the property been left at "doc", this
           // difference would not be tested.
           request.DocProperty = "";
           return a.SignBM(kSession, request, out);
         },
         R"(OESV4_Sign_BM(5, "seal-1", "", "d\x00g", null, null, null, out(null,0)))",
         Concat({{2, "OESV4_Sign_BM first begin"}, {2, "sealID Is seal-1"}},
                Traces("OESV4_Sign_BM", {" first end", " second begin", " second end"}))},
        {"SignBM with extra parameters", "OESV4_Sign_BM",
         [](CRF_OESPlugin& a, std::string* out) {
           SignRequest request = ZeroDigestSignRequest();
           // Only the first and third parameters are set, so the null has to appear between "e1"
           // and "e3". An adapter that closed the gap, or dropped all three because one is empty,
           // would produce another line.
           request.ExtraParam1 = "e1";
           request.ExtraParam3 = "e3";
           return a.SignBM(kSession, request, out);
         },
         R"(OESV4_Sign_BM(5, "seal-1", "doc", "d\x00g", "e1", null, "e3", out(null,0)))",
         Concat({{2, "OESV4_Sign_BM first begin"}, {2, "sealID Is seal-1"}},
                Traces("OESV4_Sign_BM", {" first end", " second begin", " second end"}))},
        {"RawSign", "OESV4_RawSign",
         [](CRF_OESPlugin& a, std::string* out) {
           // The arguments match those of Sign, but no seal line is expected in the log, so the
           // plain query traces are enough here.
           return a.RawSign(kSession, ZeroDigestSignRequest(), out);
         },
         R"(OESV4_RawSign(5, "seal-1", "doc", "d\x00g", out(null,0)))",
         Traces("OESV4_RawSign", kQueryTraces)},
    };
    return operations;
  }

  static const std::vector<BufferOperation>& BufferOperations() {
    // As in the text table, the session leads each record line. The empty list in the
    // DigestToBuffer row means that no log lines are expected from it, although the same call in
    // the OESV2 family writes two.
    static const std::vector<BufferOperation> operations = {
        {"DigestFinal", "OESV4_Digest_Final",
         [](CRF_OESPlugin& a, OwnedBuffer* buffer, int* length) {
           // The order is the reverse of the OESV2 family's row: 42 is the second handle here, and
           // it is the one that has to reach the export. A recorded 9 would mean that the adapter
           // passed the first.
           return a.DigestFinal(kSession, 9, 42, buffer, length);
         },
         "OESV4_Digest_Final(5, 42, out(null,0))", Traces("OESV4_Degist_Final", kQueryTraces)},
        {"DigestToBuffer",
         "OESV4_Digest",
         [](CRF_OESPlugin& a, OwnedBuffer* buffer, int* length) {
           // The literal holds five bytes including the zero, and the length argument repeats that
           // count. The two must stay equal, or the adapter would read fewer or more bytes than
           // the string has.
           return a.DigestToBuffer(kSession, Data(std::string("da\0ta", 5)), 5, Data("sm3"), 3,
                                   buffer, length);
         },
         R"(OESV4_Digest(5, "da\x00ta", "sm3", out(null,0)))",
         {}},
    };
    return operations;
  }

 private:
  // A signing request whose digest holds a zero byte, with the fields OESV4
  // does not pass filled.
  static SignRequest ZeroDigestSignRequest() {
    // The lambdas in the tables may call this private helper because they are written inside
    // member functions of the struct, and its place below them does not matter there.
    SignRequest request = ASignRequest();
    request.DigestData = std::string("d\0g", 3);
    // The text is a marker: should the adapter hand the time or the method to an export, "not
    // passed" would turn up in the recorded call and break the comparison. Leaving the fields
    // empty would make such a slip harder to spot.
    request.SignTime = "not passed";
    request.SignMethod = "not passed";
    return request;
  }
};

// A member that is missing or has the wrong type stops the build here, at the struct, instead of
// deep inside the suite's templates.
static_assert(ConformanceTraits<OESV4Traits>);

}  // namespace adapter_test
