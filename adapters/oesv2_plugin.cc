/*
 * Turns the adapter's operations into calls of the provider's exports through ProviderCall chains,
 * which hold the text for a missing export, the error name, the traces and the codes with a
 * special meaning. Once makes a single call; Query calls first with null buffers to learn the
 * output lengths, then again with buffers of those lengths. The pointers are in exports_, filled
 * by ResolveExports during Load, so Load must come first. Returns hands code 1 back unchanged,
 * Accepts turns it into 0, and a chain here with neither reports it as a failure.
 */
#include "adapters/oesv2_plugin.h"

#include "library/provider_call.h"
#include "library/sign_library.h"

using namespace oes_call;

// The designated initializers must stay in the order in which the options struct declares its
// members, or this does not compile.
CRF_OESV2Plugin::CRF_OESV2Plugin()
    : OESV2FamilyPlugin(oes_version::kV2, {.error_text_missing = "OES_GetErrMessage Is NULL",
                                           .login_missing_level = 1,
                                           .digest_missing_level = 1,
                                           .time_and_method_traces = kAllTraces,
                                           .verify_error_name = "Verify"}) {}

// The list macro applies the resolve macro to its entries. Load gets here after the provider
// information has been read, so a load that fails earlier has no error-text export yet.
void CRF_OESV2Plugin::ResolveExports() { OESV2_ADAPTER_EXPORTS(OESV2_FAMILY_RESOLVE_EXPORT); }

// ---- Sessions ----

// The provider receives the value of the caller's session slot, not its
// address, so it cannot hand a session back.
int32_t CRF_OESV2Plugin::OpenSession(int32_t* session) {
  // The slot is read before the call: it must not be null and must already hold a value.
  return ProviderCall(CallContext(), "OES_Session_Open")
      .Missing("OES_Session_Open is NULL", 1)
      .ErrorName("Session_Open")
      .Once(exports_.OESV2_Session_Open, *session);
}

int32_t CRF_OESV2Plugin::CloseSession(int32_t session) {
  return ProviderCall(CallContext(), "OES_Session_Close")
      .Missing("OES_Session_Close is NULL")
      .ErrorName("Session_Close")
      .Once(exports_.OESV2_Session_Close, session);
}

// ---- Seals ----

int32_t CRF_OESV2Plugin::GetUserSealList(int32_t /*session*/, const std::string& user,
                                         std::vector<std::string>* seals) {
  // The list is split at zero bytes, empty items are dropped and the rest is appended, so what the
  // vector held before stays. The bytes 41 00 42 00 00 c3 add three items.
  return ProviderCall(CallContext(), "OES_GetUserSealList")
      .Missing("OES_GetUserSealList is NULL")
      .ErrorName("GetUserSealList")
      .Returns({OES_NOTHING_TO_REPORT})
      .Query(exports_.OESV2_GetUserSealList, In(user), Out(seals).Traced());
}

// Fetches the seal data itself (unlike GetSeal, into a buffer with a spare
// byte), then its image; an absent image export is no message.
int32_t CRF_OESV2Plugin::GetSealImageById(int32_t /*session*/, const std::string& seal_id,
                                          int32_t render_flag, SealImage* image) {
  Log(2, "GetSealImage begin");
  std::string seal_data;
  const int32_t result = ProviderCall(CallContext(), "OES_GetSeal")
                             .Missing("OES_GetSeal is NULL")
                             .AfterBegin("sealID is " + seal_id)
                             .ErrorName("GetSeal")
                             .Returns({OES_NOTHING_TO_REPORT})
                             .Query(exports_.OES_GetSeal, In(seal_id), Out(&seal_data));
  // Code 1 leaves here too, so without seal data no image is requested and the caller's image
  // stays untouched.
  if (result != 0) return result;
  return SealImageFromData(seal_data, render_flag, image, "");
}

// ---- Signing and verification ----

int32_t CRF_OESV2Plugin::SignBM(int32_t /*session*/, const SignRequest& request,
                                std::string* signature) {
  // InOrAbsent gives the provider null for an empty extra parameter, while In gives an empty text;
  // each parameter keeps its position either way.
  return ProviderCall(CallContext(), "OES_Sign_BM")
      .Missing("OES_Sign_BM is NULL")
      .AfterBegin("sealID Is " + request.SealID)
      .ErrorNames("OES_Sign_BM", "SignBM")
      .Returns({OES_NOTHING_TO_REPORT})
      .Query(exports_.OESV2_Sign_BM, In(request.SealID), In(request.DocProperty),
             In(request.DigestData), In(request.SignMethod), In(request.SignTime),
             InOrAbsent(request.ExtraParam1), InOrAbsent(request.ExtraParam2),
             InOrAbsent(request.ExtraParam3), Out(signature));
}

int32_t CRF_OESV2Plugin::RawSign(int32_t /*session*/, const SignRequest& request,
                                 std::string* signature) {
  // Accepts makes code 1 a success on either pass, so the signature is still fetched and the
  // caller sees 0.
  return ProviderCall(CallContext(), "OES_RawSign")
      .Missing("OES_RawSign is NULL", 1)
      .Accepts({OES_NOTHING_TO_REPORT})
      .Query(exports_.OESV2_RawSign, In(request.SealID), In(request.DigestData), Out(signature));
}

int32_t CRF_OESV2Plugin::SetSignState(int32_t /*session*/, const std::string& state) {
  return ProviderCall(CallContext(), "OES_SetSignState")
      .Missing("OES_SetSignState is NULL", 1)
      .Traces(kNoTraces)
      .Once(exports_.OESV2_SetSignState, In(state));
}

int32_t CRF_OESV2Plugin::VerifyBM(int32_t /*session*/, VerifyRequest& request) {
  // Empty seal data goes out as null, like an unset extra parameter. The online flag is the last
  // argument, as 1 or 0.
  return ProviderCall(CallContext(), "OES_Verify_BM")
      .Missing("OES_Verify_BM is NULL")
      .ErrorName("VerifyBM")
      .Returns({OES_NOTHING_TO_REPORT})
      .Once(exports_.OESV2_Verify_BM, InOrAbsent(request.SealData), In(request.DocProperty),
            In(request.DigestData), In(request.SignMethod), In(request.SignTime),
            InOrAbsent(request.ExtraParam1), InOrAbsent(request.ExtraParam2),
            InOrAbsent(request.ExtraParam3), In(request.SignatureValue),
            request.VerifyOnline ? 1 : 0);
}

int32_t CRF_OESV2Plugin::VerifySignatureInFile(int32_t a, int32_t b, int32_t c, int32_t d) {
  return ProviderCall(CallContext(), "OES_VerifySignatureInFile")
      .Missing("OES_VerifySignatureInFile is NULL")
      .ErrorName("VerifySignatureInFile")
      .Returns({OES_NOTHING_TO_REPORT})
      .Once(exports_.OES_VerifySignatureInFile, a, b, c, d);
}

int32_t CRF_OESV2Plugin::ProtectSign(int32_t /*unused*/, const std::string& first,
                                     const std::string& second, int32_t value, std::string* out) {
  return ProviderCall(CallContext(), "OES_ProtectSign")
      .Missing("OES_ProtectSign is NULL")
      .TraceLevel(3)
      .Query(exports_.OES_ProtectSign, In(first), In(second), value, Out(out));
}

// The provider gets the text up to its first zero byte and the value itself.
int32_t CRF_OESV2Plugin::PrintCheck(int32_t /*session*/, const std::string& text, int32_t* value) {
  // The call comes from the family base, which treats negative codes alone as failures; 5 goes
  // back to the caller without an error line.
  return PrintCheckCall().Once(exports_.OESV2_PrintCheck, text.c_str(), *value);
}

// ---- Signature contents ----

// The signature's own fields, then the description of the seal whose data
// it carries, into the same record.
int32_t CRF_OESV2Plugin::GetSignInfo(int32_t session, const std::string& signature,
                                     SignatureInfo* info) {
  const int32_t result =
      ProviderCall(CallContext(), "OES_GetSignInfo")
          .Missing("OES_GetSignInfo is NULL", 1)
          .Query(exports_.OESV2_GetSignInfo, In(signature), Out(&info->SignVersion),
                 Out(&info->SealData), Out(&info->SignTime), Out(&info->DigestValue),
                 Out(&info->DocProperty), Out(&info->SignCert), Out(&info->SignMethod),
                 Out(&info->SignValue));
  // Code 1 from this export is a failure, but code 1 from the seal export below is handed back
  // with the signature's fields already filled.
  if (result != 0) return result;
  // Copies, because info is also the output of the next call: SealID is among the fields it fills,
  // and a reference into the record would change underneath it.
  const std::string seal_data = info->SealData;
  const std::string seal_id = info->SealID;
  return GetSealInfo(session, signature, seal_data, seal_id, info);
}

int32_t CRF_OESV2Plugin::GetRawSignInfo(int32_t /*session*/, const std::string& sign_value,
                                        SignatureInfo* info) {
  // Unlike GetSignInfo this stops at the signature's own fields and leaves SealData, DocProperty
  // and the seal's description as they were.
  return ProviderCall(CallContext(), "OES_GetRawSignInfo")
      .Missing("OES_GetRawSignInfo is NULL 2", 1)
      .Accepts({OES_NOTHING_TO_REPORT})
      .Query(exports_.OESV2_GetRawSignInfo, In(sign_value), Out(&info->SignVersion),
             Out(&info->SignTime), Out(&info->DigestValue), Out(&info->SignCert),
             Out(&info->SignMethod), Out(&info->SignValue));
}

// ---- Digests ----

bool CRF_OESV2Plugin::HasDigestInit() { return exports_.OESV2_Digest_Init != nullptr; }

int32_t CRF_OESV2Plugin::DigestInit(int32_t session, const unsigned char* method, int method_length,
                                    int32_t* handle_i, int32_t* /*handle*/) {
  // The method text goes with its explicit length. Only handle_i is filled; the caller's other
  // handle keeps its value.
  return DigestInitCall().Once(exports_.OESV2_Digest_Init, session,
                               InputText{method, method_length}, handle_i);
}
