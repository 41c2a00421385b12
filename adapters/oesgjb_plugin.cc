#include "adapters/oesgjb_plugin.h"

#include "library/provider_call.h"
#include "library/sign_library.h"

using namespace oes_call;

namespace {

// The codes the server answers itself rather than the provider; the provider
// has no text for them.
bool IsServerCode(int32_t code) { return code == kNotSupported || code == kOutputTooLarge; }

}  // namespace

CRF_OESGJBPlugin::CRF_OESGJBPlugin()
    : OESV2FamilyPlugin(oes_version::kGJB, {.error_text_missing = "OES_GetErrMessage is NULL",
                                            .login_missing_level = 0,
                                            .digest_missing_level = 0,
                                            .time_and_method_traces = kAllTraces & ~kEndTrace,
                                            .verify_error_name = "OES_Verify"}) {}

void CRF_OESGJBPlugin::ResolveExports() {
  OESGJB_ADAPTER_EXPORTS(OESV2_FAMILY_RESOLVE_EXPORT, OESV2_FAMILY_RESOLVE_EXPORT);
}

// ---- Seals ----

// The seal data comes through the adapter's own GetSeal; a failure the
// provider reported there is reported once more under this operation's
// label.
int32_t CRF_OESGJBPlugin::GetSealImageById(int32_t session, const std::string& seal_id,
                                           int32_t render_flag, SealImage* image) {
  Log(2, "GetSealImage begin");
  std::string seal_data;
  const int32_t result = GetSeal(session, seal_id, &seal_data);
  if (result == OES_NOTHING_TO_REPORT) return result;
  if (result != 0) {
    if (!IsServerCode(result)) GetErrMessage(result, "GetSeal", session);
    return result;
  }
  return SealImageFromData(seal_data, render_flag, image, "OES_GetSealImage is NULL");
}

int32_t CRF_OESGJBPlugin::GetSealInfo(int32_t session, const std::string& signature,
                                      const std::string& seal_data, const std::string& seal_id,
                                      SignatureInfo* info) {
  if (exports_.OESGJB_GetSealInfoEx == nullptr) {
    return OESV2FamilyPlugin::GetSealInfo(session, signature, seal_data, seal_id, info);
  }
  return ProviderCall(CallContext(), "OES_GetSealInfoEx")
      .Returns({OES_NOTHING_TO_REPORT})
      .Query(exports_.OESGJB_GetSealInfoEx, In(seal_data), Out(&info->SealID).Utf8Checked(),
             Out(&info->Version).Utf8Checked(), Out(&info->VenderID).Utf8Checked(),
             Out(&info->SealType).Utf8Checked(), Out(&info->SealName), Out(&info->SealSignCertList),
             Out(&info->ValidStart).Utf8Checked(), Out(&info->ValidEnd).Utf8Checked(),
             Out(&info->CreateDate).Utf8Checked(), Out(&info->SealSignCert),
             Out(&info->SealSignMethod).Utf8Checked(), Out(&info->AuthDate).Utf8Checked(),
             Out(&info->AuthCert), Out(&info->AuthSignMethod).Utf8Checked());
}

// ---- Signing and verification ----

// The extended export also delivers a verification text, in a buffer of
// exactly its length.
int32_t CRF_OESGJBPlugin::Verify(int32_t session, VerifyRequest& request) {
  if (exports_.OESGJB_VerifyEx == nullptr) return OESV2FamilyPlugin::Verify(session, request);
  return ProviderCall(CallContext(), "OES_VerifyEx")
      .ErrorNames("Verify", "OES_VerifyEx")
      .Returns({OES_NOTHING_TO_REPORT})
      .Query(exports_.OESGJB_VerifyEx, InOrAbsent(request.SealData), In(request.DocProperty),
             In(request.DigestData), In(request.SignMethod), In(request.SignTime),
             In(request.SignatureValue), request.VerifyOnline ? 1 : 0,
             Out(&request.VerifyOutput).Exact());
}

// Signs the digest alone: the provider knows its one seal.
int32_t CRF_OESGJBPlugin::RawSign(int32_t /*session*/, const SignRequest& request,
                                  std::string* signature) {
  return ProviderCall(CallContext(), "OES_RawSignData")
      .Missing("OES_RawSignData is NULL")
      .Accepts({OES_NOTHING_TO_REPORT})
      .Query(exports_.OESGJB_RawSignData, In(request.DigestData), Out(signature));
}

// The provider gets the text up to its first zero byte and the value's
// address.
int32_t CRF_OESGJBPlugin::PrintCheck(int32_t /*session*/, const std::string& text, int32_t* value) {
  return PrintCheckCall().Once(exports_.OESGJB_PrintCheck, text.c_str(), value);
}

// ---- Signature contents and certificate ----

// Everything in one call: the seal's description is part of the answer. The
// seventeenth output is fetched and dropped; SealData stays as it was.
int32_t CRF_OESGJBPlugin::GetSignInfo(int32_t /*session*/, const std::string& signature,
                                      SignatureInfo* info) {
  std::string unread;
  return ProviderCall(CallContext(), "OES_GetSignInfo")
      .Missing("OES_GetSignInfo is NULL")
      .Query(exports_.OESGJB_GetSignInfo, In(signature), Out(&info->SignVersion),
             Out(&info->SealID), Out(&info->Version), Out(&info->VenderID), Out(&info->SealType),
             Out(&info->SealName), Out(&info->SealSignCertList), Out(&info->ValidStart),
             Out(&info->ValidEnd), Out(&info->CreateDate), Out(&info->SealSignCert),
             Out(&info->SealSignMethod), Out(&info->SealSignature), Out(&info->AuthDate),
             Out(&info->AuthCert), Out(&info->AuthSignMethod), Out(&unread), Out(&info->SignTime),
             Out(&info->DigestValue), Out(&info->DocProperty), Out(&info->SignCert),
             Out(&info->SignMethod), Out(&info->SignValue));
}

// The provider has one sign certificate, whatever identifier is asked for.
int32_t CRF_OESGJBPlugin::GetCert(int32_t /*session*/, const std::string& /*cert_id*/,
                                  std::string* cert) {
  return ProviderCall(CallContext(), "OES_GetSignCert")
      .Missing("OES_GetSignCert is NULL")
      .Query(exports_.OESGJB_GetSignCert, Out(cert));
}

// ---- Digests ----

bool CRF_OESGJBPlugin::HasDigestInit() { return exports_.OESGJB_Digest_Init != nullptr; }

// The export's first argument is what the caller's handle slot holds before
// the call, not the session.
int32_t CRF_OESGJBPlugin::DigestInit(int32_t /*session*/, const unsigned char* method,
                                     int method_length, int32_t* handle_i, int32_t* /*handle*/) {
  return DigestInitCall().Once(exports_.OESGJB_Digest_Init, *handle_i,
                               InputText{method, method_length}, handle_i);
}
