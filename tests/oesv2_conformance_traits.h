// The OESV2 generation in the adapter conformance suite
// (tests/adapter_conformance.h): its adapter, its scriptable test provider
// and its operations, those it shares with the OESGJB flavour coming from
// tests/oesv2_family_conformance.h.
// Test-only; not thread-safe.
#pragma once

#include <string>
#include <vector>

#include "adapters/oesv2_plugin.h"
#include "tests/adapter_conformance.h"
#include "tests/conformance_operation_calls.h"
#include "tests/oesv2_family_conformance.h"
#include "tests/oesv2_test_provider.h"

namespace adapter_test {

// Describes the OESV2 adapter to the conformance suite: which export an operation reaches, what is
// logged when it is missing, and which call text and traces a successful call leaves. Shared
// entries come from family helpers, which take the log levels and trace suffixes as arguments, and
// the entries found only here are joined after them. The suite reads the tables through static
// functions, so no object is made. Each table is built once, on the first call, and stays valid
// until the program ends. An operation that gains or loses its export has to move between
// Operations() and LackedOperations().
struct OESV2Traits {
  using Adapter = CRF_OESV2Plugin;
  static constexpr const char* kGeneration = "OESV2";
  static constexpr const char* kProviderName = "TestProviderV2";
  static std::string Library() { return OESV2TestProvider::Path(); }
  // The variant used to see what the adapter logs when exports are missing, which is the third
  // value of the entries in Operations().
  static std::string BareLibrary() { return OESV2TestProvider::Path(OESV2TestProvider::kBare); }
  static constexpr const char* kErrorTextExport = "OES_GetErrMessage";

  // The session is part of what is handed on, so the expected text can depend on it as well as on
  // the code.
  static std::string ErrorTextCall(int32_t session, int code) {
    return OESErrorTextCall(session, code);
  }

  // The entries are filled by position: name, export, the level and text logged when it is
  // missing, the name used for errors, the call, and then optional values. Left-out values at the
  // end keep their defaults.
  static const std::vector<ProviderOperation>& Operations() {
    // Both shared levels are 1 here. The entries below carry levels of their own, and these vary:
    // a missing OES_Session_Open is expected at level 1, a missing OES_Session_Close at level 0.
    // Take the level from the adapter's behaviour and not from a neighbouring entry.
    static const std::vector<ProviderOperation> operations = Joined(
        OESV2FamilyOperations(1, 1),
        {
            {"OpenSession",
             "OES_Session_Open",
             {1, "OES_Session_Open is NULL"},
             "Session_Open",
             [](CRF_OESPlugin& a, Outputs& o) { return a.OpenSession(&o.session); }},
            {"CloseSession",
             "OES_Session_Close",
             {0, "OES_Session_Close is NULL"},
             "Session_Close",
             [](CRF_OESPlugin& a, Outputs&) { return a.CloseSession(kSession); }},
            {"GetUserSealList",
             "OES_GetUserSealList",
             {0, "OES_GetUserSealList is NULL"},
             "GetUserSealList",
             [](CRF_OESPlugin& a, Outputs& o) {
               // The true after this lambda marks an operation with an output, as in the other
               // entries that fill a list, an information record or a text. OpenSession, which
               // gives back just a session number, goes without it.
               return a.GetUserSealList(kSession, "user", &o.list);
             },
             true},
            {"GetSealInfo",
             "OES_GetSealInfo",
             {0, "OES_GetSealInfo is NULL"},
             "GetSealInfo",
             [](CRF_OESPlugin& a, Outputs& o) {
               // Reaches OES_GetSealInfo directly and reports errors as "GetSealInfo", whereas the
               // OESGJB flavour expects OES_GetSealInfoEx in both places.
               return a.GetSealInfo(kSession, "sig", "data", "seal-1", &o.info);
             },
             true},
            {"GetSignInfo",
             "OES_GetSignInfo",
             {1, "OES_GetSignInfo is NULL"},
             "OES_GetSignInfo",
             [](CRF_OESPlugin& a, Outputs& o) { return a.GetSignInfo(kSession, "sig", &o.info); },
             true},
            {"GetRawSignInfo",
             "OES_GetRawSignInfo",
             {1, "OES_GetRawSignInfo is NULL 2"},
             "OES_GetRawSignInfo",
             [](CRF_OESPlugin& a, Outputs& o) {
               // The 2 at the end of "OES_GetRawSignInfo is NULL 2" is part of the expected text
               // and not a level; the level is the 1 before it.
               return a.GetRawSignInfo(kSession, "sig", &o.info);
             },
             true},
            {"SignBM",
             "OES_Sign_BM",
             {0, "OES_Sign_BM is NULL"},
             "OES_Sign_BM",
             [](CRF_OESPlugin& a, Outputs& o) {
               // The last value, "SignBM", differs from the error name "OES_Sign_BM". The values
               // between the lambda and it are written out because a positional initialiser can't
               // skip fields.
               return a.SignBM(kSession, ASignRequest(), &o.text);
             },
             true,
             true,
             kSession,
             {},
             "SignBM"},
            {"RawSign",
             "OES_RawSign",
             {1, "OES_RawSign is NULL"},
             "OES_RawSign",
             [](CRF_OESPlugin& a, Outputs& o) {
               // Expected under the full export name for errors too, unlike Verify below, which
               // drops the prefix.
               return a.RawSign(kSession, ASignRequest(), &o.text);
             },
             true},
            {"Verify",
             "OES_Verify",
             {0, "OES_Verify is NULL"},
             "Verify",
             [](CRF_OESPlugin& a, Outputs&) {
               // A local request is made for each run, so nothing carries over from one call to
               // the next. Verifying gives back a code alone, and the entry ends with the lambda.
               VerifyRequest request = AVerifyRequest();
               return a.Verify(kSession, request);
             }},
            {"VerifyBM",
             "OES_Verify_BM",
             {0, "OES_Verify_BM is NULL"},
             "VerifyBM",
             [](CRF_OESPlugin& a, Outputs&) {
               // Here errors are expected as "VerifyBM", while the OESAPI traits expect "Verify"
               // for the same operation.
               VerifyRequest request = AVerifyRequest();
               return a.VerifyBM(kSession, request);
             }},
            {"VerifySignatureInFile",
             "OES_VerifySignatureInFile",
             {0, "OES_VerifySignatureInFile is NULL"},
             "VerifySignatureInFile",
             [](CRF_OESPlugin& a, Outputs&) { return a.VerifySignatureInFile(1, 2, 3, 4); }},
            {"SetSignState",
             "OES_SetSignState",
             {1, "OES_SetSignState is NULL"},
             "OES_SetSignState",
             [](CRF_OESPlugin& a, Outputs&) { return a.SetSignState(kSession, "state"); }},
            {"ProtectSign",
             "OES_ProtectSign",
             {0, "OES_ProtectSign is NULL"},
             "OES_ProtectSign",
             [](CRF_OESPlugin& a, Outputs& o) {
               // Session 0 is passed instead of kSession. The entry in TextOperations() does the
               // same, and its expected call shows no session.
               return a.ProtectSign(0, "first", "second", 1, &o.text);
             },
             true},
        });
    return operations;
  }

  static const std::vector<LackedOperation>& LackedOperations() {
    // Ten operations that share the one code after the list. GetCert is among them, although the
    // OESGJB flavour offers it, so the two lists can't be merged.
    static const std::vector<LackedOperation> operations =
        Lacked({"GetCert", "SetOesEnv", "GetCertList", "GetTimeStamp", "GetTimeStampInfo",
                "VerifyTimeStamp", "GetParamNameList", "SetExtendParam", "VerifyCertChains",
                "VerifyCertCRL"},
               250539758);
    return operations;
  }

  static const std::vector<AnswerOperation>& AnswerOperations() {
    // The text for an empty error message is given by the traits, because the OESAPI adapter words
    // it differently.
    static const std::vector<AnswerOperation> operations = OESV2FamilyAnswerOperations(
        ErrorTextAnswers<OESV2Traits>("OES_GetErrMessage Return Message Is Empty."));
    return operations;
  }

  static const std::vector<TextOperation>& TextOperations() {
    // The shared entries get the usual query traces, then come the operations that the OESGJB
    // flavour doesn't have or calls with other arguments.
    static const std::vector<TextOperation> operations =
        Joined(OESV2FamilyTextOperations(kQueryTraces),
               {
                   {"SignBM without extra parameters", "OES_Sign_BM",
                    [](CRF_OESPlugin& a, std::string* out) {
                      // The method and the time are both expected in the call, between the digest
                      // and the extra parameters; the OESAPI layouts never pass the method. The
                      // three unset extra parameters are expected as null.
                      return a.SignBM(kSession, FamilySignRequest(), out);
                    },
                    R"(OES_Sign_BM("seal-1", "doc", "d\x00g", "method", "time", null, null, null, )"
                    R"(out(null,0)))",
                    Concat({{2, "OES_Sign_BM first begin"}, {2, "sealID Is seal-1"}},
                           Traces("OES_Sign_BM", {" first end", " second begin", " second end"}))},
                   {"SignBM with extra parameters", "OES_Sign_BM",
                    [](CRF_OESPlugin& a, std::string* out) {
                      // Only the middle parameter is set, so the record must read null, "e2",
                      // null. A value that moved to the first place would be noticed.
                      SignRequest request = FamilySignRequest();
                      request.ExtraParam2 = "e2";
                      return a.SignBM(kSession, request, out);
                    },
                    R"(OES_Sign_BM("seal-1", "doc", "d\x00g", "method", "time", null, "e2", null, )"
                    R"(out(null,0)))",
                    Concat({{2, "OES_Sign_BM first begin"}, {2, "sealID Is seal-1"}},
                           Traces("OES_Sign_BM", {" first end", " second begin", " second end"}))},
                   {"RawSign", "OES_RawSign",
                    [](CRF_OESPlugin& a, std::string* out) {
                      // The expected call has the seal name and the digest but not the document
                      // property, method or time that SignBM passes from the same request.
                      return a.RawSign(kSession, FamilySignRequest(), out);
                    },
                    R"(OES_RawSign("seal-1", "d\x00g", out(null,0)))",
                    Traces("OES_RawSign", kQueryTraces)},
                   {"ProtectSign",
                    "OES_ProtectSign",
                    [](CRF_OESPlugin& a, std::string* out) {
                      // The length 7 counts the zero byte, without which the text would end at
                      // "sec". The four trace lines are expected at level 3, while the begin lines
                      // of SignBM are at level 2.
                      return a.ProtectSign(0, "first", std::string("sec\0ond", 7), 9, out);
                    },
                    R"(OES_ProtectSign("first", "sec\x00ond", 9, out(null,0)))",
                    {{3, "OES_ProtectSign first begin"},
                     {3, "OES_ProtectSign first end"},
                     {3, "OES_ProtectSign second begin"},
                     {3, "OES_ProtectSign second end"}}},
               });
    return operations;
  }

  static const std::vector<BufferOperation>& BufferOperations() {
    // No entries are added, so a change in the shared helper takes effect for this generation and
    // for OESGJB together.
    static const std::vector<BufferOperation> operations = OESV2FamilyBufferOperations();
    return operations;
  }
};

// A compile-time check, so a member that is renamed or dropped is reported here before a test of
// the suite is run.
static_assert(ConformanceTraits<OESV2Traits>);

}  // namespace adapter_test
