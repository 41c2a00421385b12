// The OESGJB flavour in the adapter conformance suite
// (tests/adapter_conformance.h): its adapter, its scriptable test provider
// and its operations, those it shares with the OESV2 generation coming from
// tests/oesv2_family_conformance.h with the flavour's levels and traces.
// Test-only; not thread-safe.
#pragma once

#include <string>
#include <vector>

#include "adapters/oesgjb_plugin.h"
#include "tests/adapter_conformance.h"
#include "tests/conformance_operation_calls.h"
#include "tests/oesgjb_test_provider.h"
#include "tests/oesv2_family_conformance.h"

namespace adapter_test {

// Describes a second adapter to the same suite, mostly by reuse: tables shared with a sibling
// generation come from helper functions, and this struct supplies the log levels and trace
// suffixes that differ and appends its own entries. Operations that reach an export, operations
// answered without one, and expected texts and buffers are kept in separate tables. Each is built
// once on first use and returned by const reference. All members are static, so the suite uses the
// type without an object.
struct OESGJBTraits {
  using Adapter = CRF_OESGJBPlugin;
  static constexpr const char* kGeneration = "OESGJB";
  static constexpr const char* kProviderName = "TestProviderGJB";
  static std::string Library() { return OESGJBTestProvider::Path(); }
  static std::string BareLibrary() { return OESGJBTestProvider::Path(OESGJBTestProvider::kBare); }
  static constexpr const char* kErrorTextExport = "OES_GetErrMessage";

  // Unlike the OESAPI traits, the session is handed on to the expected call text, so an error-text
  // call is tied to the session it was made for.
  static std::string ErrorTextCall(int32_t session, int code) {
    return OESErrorTextCall(session, code);
  }

  // The extended exports are there in the full provider; the bare one lacks
  // them and their fallbacks, whose messages it therefore logs.
  static const std::vector<ProviderOperation>& Operations() {
    // The two zeros are the log levels given to the shared entries, where OESV2Traits gives 1 and
    // 1. The entries that follow are set by position, not by field name, so inserting a value
    // shifts the meaning of those after it.
    static const std::vector<ProviderOperation> operations = Joined(
        OESV2FamilyOperations(0, 0),
        {
            {"GetSealInfo",
             "OES_GetSealInfoEx",
             {0, "OES_GetSealInfo is NULL"},
             "OES_GetSealInfoEx",
             [](CRF_OESPlugin& a, Outputs& o) {
               return a.GetSealInfo(kSession, "sig", "data", "seal-1", &o.info);
             },
             true},
            {"Verify",
             "OES_VerifyEx",
             {0, "OES_Verify is NULL"},
             "Verify",
             [](CRF_OESPlugin& a, Outputs&) {
               // Verify is marked here with a true after the lambda, which the OESV2 entry for
               // Verify doesn't have. The values behind it are written out because, with
               // positional initialisers, the last one, "OES_VerifyEx", can't be set without them.
               VerifyRequest request = AVerifyRequest();
               return a.Verify(kSession, request);
             },
             true,
             true,
             kSession,
             {},
             "OES_VerifyEx"},
            {"GetSignInfo",
             "OES_GetSignInfo",
             {0, "OES_GetSignInfo is NULL"},
             "OES_GetSignInfo",
             [](CRF_OESPlugin& a, Outputs& o) { return a.GetSignInfo(kSession, "sig", &o.info); },
             true},
            {"GetCert",
             "OES_GetSignCert",
             {0, "OES_GetSignCert is NULL"},
             "OES_GetSignCert",
             [](CRF_OESPlugin& a, Outputs& o) { return a.GetCert(kSession, "cert-1", &o.text); },
             true},
            {"RawSign",
             "OES_RawSignData",
             {0, "OES_RawSignData is NULL"},
             "OES_RawSignData",
             [](CRF_OESPlugin& a, Outputs& o) {
               return a.RawSign(kSession, ASignRequest(), &o.text);
             },
             true},
        });
    return operations;
  }

  // Among them the OESV2 operations the flavour does not offer: their
  // answer must not depend on exports of those names.
  static const std::vector<LackedOperation>& LackedOperations() {
    // The names share the one code after the list. GetCert, RawSign and the other operations in
    // the table above must stay out of it, since they are expected to reach the provider.
    static const std::vector<LackedOperation> operations =
        Lacked({"OpenSession", "CloseSession", "GetUserSealList", "SetSignState", "SignBM",
                "VerifyBM", "VerifySignatureInFile", "SetOesEnv", "ProtectSign", "GetCertList",
                "GetRawSignInfo", "GetTimeStamp", "GetTimeStampInfo", "VerifyTimeStamp",
                "GetParamNameList", "SetExtendParam", "VerifyCertChains", "VerifyCertCRL"},
               250539758);
    return operations;
  }

  static const std::vector<AnswerOperation>& AnswerOperations() {
    // The flavour adds its own text for an empty error message; the other answers come from the
    // shared helper.
    static const std::vector<AnswerOperation> operations = OESV2FamilyAnswerOperations(
        ErrorTextAnswers<OESGJBTraits>("OES_GetErrMessage Return Message Is Empty."));
    return operations;
  }

  static const std::vector<TextOperation>& TextOperations() {
    // The suffixes for the shared operations hold no " first end", so that line is not expected
    // from them here, while OESV2Traits passes kQueryTraces.
    static const std::vector<TextOperation> operations = Joined(
        OESV2FamilyTextOperations({" first begin", " second begin", " second end"}),
        {
            {"GetCert", "OES_GetSignCert",
             [](CRF_OESPlugin& a, std::string* out) {
               // The 7 bytes of the certificate name include a zero, yet the expected call holds
               // nothing but the output: the name is not passed to the provider.
               return a.GetCert(kSession, std::string("cert\0id", 7), out);
             },
             "OES_GetSignCert(out(null,0))", Traces("OES_GetSignCert", kQueryTraces)},
            {"RawSign", "OES_RawSignData",
             [](CRF_OESPlugin& a, std::string* out) {
               // Of the whole request only the digest is expected in the call. The OESV2 entry for
               // RawSign expects the seal name before it.
               return a.RawSign(kSession, FamilySignRequest(), out);
             },
             R"(OES_RawSignData("d\x00g", out(null,0)))", Traces("OES_RawSignData", kQueryTraces)},
        });
    return operations;
  }

  static const std::vector<BufferOperation>& BufferOperations() {
    // Taken over unchanged: the flavour has no buffer operations beyond the shared ones.
    static const std::vector<BufferOperation> operations = OESV2FamilyBufferOperations();
    return operations;
  }
};

// Breaks the build if the struct no longer offers what the suite's concept asks for.
static_assert(ConformanceTraits<OESGJBTraits>);

}  // namespace adapter_test
