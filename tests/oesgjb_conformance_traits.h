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
#include "tests/oesgjb_test_provider.h"
#include "tests/oesv2_family_conformance.h"

namespace adapter_test {

struct OESGJBTraits {
  using Adapter = CRF_OESGJBPlugin;
  static constexpr const char* kGeneration = "OESGJB";
  static constexpr const char* kProviderName = "TestProviderGJB";
  static std::string Library() { return OESGJBTestProvider::Path(); }
  static std::string BareLibrary() { return OESGJBTestProvider::Path(OESGJBTestProvider::kBare); }
  static constexpr const char* kErrorTextExport = "OES_GetErrMessage";

  static std::string ErrorTextCall(int32_t session, int code) {
    return OESErrorTextCall(session, code);
  }

  // The extended exports are there in the full provider; the bare one lacks
  // them and their fallbacks, whose messages it therefore logs.
  static const std::vector<ProviderOperation>& Operations() {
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
    static const std::vector<LackedOperation> operations = {
        {"OpenSession", [](CRF_OESPlugin& a, Outputs& o) { return a.OpenSession(&o.session); },
         250539758},
        {"CloseSession", [](CRF_OESPlugin& a, Outputs&) { return a.CloseSession(kSession); },
         250539758},
        {"GetUserSealList",
         [](CRF_OESPlugin& a, Outputs& o) { return a.GetUserSealList(kSession, "user", &o.list); },
         250539758},
        {"SetSignState",
         [](CRF_OESPlugin& a, Outputs&) { return a.SetSignState(kSession, "state"); }, 250539758},
        {"SignBM",
         [](CRF_OESPlugin& a, Outputs& o) { return a.SignBM(kSession, ASignRequest(), &o.text); },
         250539758},
        {"VerifyBM",
         [](CRF_OESPlugin& a, Outputs&) {
           VerifyRequest request = AVerifyRequest();
           return a.VerifyBM(kSession, request);
         },
         250539758},
        {"VerifySignatureInFile",
         [](CRF_OESPlugin& a, Outputs&) { return a.VerifySignatureInFile(1, 2, 3, 4); }, 250539758},
        {"SetOesEnv", [](CRF_OESPlugin& a, Outputs&) { return a.SetOesEnv(1, 2); }, 250539758},
        {"ProtectSign",
         [](CRF_OESPlugin& a, Outputs& o) {
           return a.ProtectSign(0, "first", "second", 1, &o.text);
         },
         250539758},
        {"GetCertList",
         [](CRF_OESPlugin& a, Outputs& o) { return a.GetCertList(kSession, &o.list); }, 250539758},
        {"GetRawSignInfo",
         [](CRF_OESPlugin& a, Outputs& o) { return a.GetRawSignInfo(kSession, "sig", &o.info); },
         250539758},
        {"GetTimeStamp",
         [](CRF_OESPlugin& a, Outputs& o) { return a.GetTimeStamp(kSession, "dig", &o.text); },
         250539758},
        {"GetTimeStampInfo",
         [](CRF_OESPlugin& a, Outputs& o) {
           return a.GetTimeStampInfo(kSession, "ts", &o.text, &o.text2, &o.text3);
         },
         250539758},
        {"VerifyTimeStamp",
         [](CRF_OESPlugin& a, Outputs&) { return a.VerifyTimeStamp(kSession, "dig", "ts"); },
         250539758},
        {"GetParamNameList",
         [](CRF_OESPlugin& a, Outputs& o) { return a.GetParamNameList(kSession, &o.text); },
         250539758},
        {"SetExtendParam",
         [](CRF_OESPlugin& a, Outputs&) { return a.SetExtendParam(kSession, "name", "value"); },
         250539758},
        {"VerifyCertChains",
         [](CRF_OESPlugin& a, Outputs& o) {
           return a.VerifyCertChains(kSession, "cert", "time", true, &o.text);
         },
         250539758},
        {"VerifyCertCRL",
         [](CRF_OESPlugin& a, Outputs& o) {
           return a.VerifyCertCRL(kSession, "cert", "time", &o.text, &o.text2, &o.text3);
         },
         250539758},
    };
    return operations;
  }

  static const std::vector<AnswerOperation>& AnswerOperations() {
    static const std::vector<AnswerOperation> operations = OESV2FamilyAnswerOperations(
        ErrorTextAnswers<OESGJBTraits>("OES_GetErrMessage Return Message Is Empty."));
    return operations;
  }

  static const std::vector<TextOperation>& TextOperations() {
    static const std::vector<TextOperation> operations = Joined(
        OESV2FamilyTextOperations({" first begin", " second begin", " second end"}),
        {
            {"GetCert", "OES_GetSignCert",
             [](CRF_OESPlugin& a, std::string* out) {
               return a.GetCert(kSession, std::string("cert\0id", 7), out);
             },
             "OES_GetSignCert(out(null,0))", Traces("OES_GetSignCert", kQueryTraces)},
            {"RawSign", "OES_RawSignData",
             [](CRF_OESPlugin& a, std::string* out) {
               return a.RawSign(kSession, FamilySignRequest(), out);
             },
             R"(OES_RawSignData("d\x00g", out(null,0)))", Traces("OES_RawSignData", kQueryTraces)},
        });
    return operations;
  }

  static const std::vector<BufferOperation>& BufferOperations() {
    static const std::vector<BufferOperation> operations = OESV2FamilyBufferOperations();
    return operations;
  }
};

static_assert(ConformanceTraits<OESGJBTraits>);

}  // namespace adapter_test
