// OESV2FamilyPlugin: what the adapters of the OESV2 generation and of its
// OESGJB flavour share. Both call plain "OES_..." exports without a session
// argument (the session the RPC layer passes is ignored), fetch outputs with
// the two-call size query and hand many providers' code 1 ("nothing to
// report") back as it is. The base implements the OESV2 way of the
// operations both offer; a flavour's texts and levels that differ come from
// its Dialect. CRF_OESV2Plugin and CRF_OESGJBPlugin add the operations only
// they offer, so an operation one flavour lacks keeps the shared "not
// supported" answer there, and those they call with exports or arguments of
// their own (CRF_OESGJBPlugin falls back on the OESV2 way where its extended
// exports are absent).
//
// Created by the registry, which sets OESPath and the log callback and then
// calls Load. Keeps no locks and is used by one request at a time.
#pragma once

#include <oes_provider.h>

#include <memory>
#include <string>
#include <vector>

#include "adapters/crf_oes_plugin.h"

// The exports an OESV2 adapter resolves in Load, in the order it resolves
// them. The information export is resolved and called in Load only.
#define OESV2_ADAPTER_EXPORTS(X) \
  X(OESV2_Session_Open)          \
  X(OESV2_Session_Close)         \
  X(OES_GetErrMessage)           \
  X(OES_GetSealList)             \
  X(OESV2_GetUserSealList)       \
  X(OES_GetSeal)                 \
  X(OESV2_GetSealImage)          \
  X(OESV2_GetSealInfo)           \
  X(OESV2_Sign)                  \
  X(OESV2_SetSignState)          \
  X(OESV2_Sign_BM)               \
  X(OESV2_Verify_BM)             \
  X(OES_VerifySignatureInFile)   \
  X(OESV2_Verify)                \
  X(OES_GetSignDateTime)         \
  X(OES_GetSignMethod)           \
  X(OES_GetDigestMethod)         \
  X(OES_Digest)                  \
  X(OES_RegisterDoc)             \
  X(OESV2_PrintCheck)            \
  X(OESV2_GetRawSignInfo)        \
  X(OESV2_RawSign)               \
  X(OESV2_GetSignImage)          \
  X(OESV2_Digest_Init)           \
  X(OES_Digest_Update)           \
  X(OES_Digest_Final)            \
  X(OES_Logout)                  \
  X(OES_Login)                   \
  X(OES_CancelSeal)              \
  X(OES_ProtectSign)             \
  X(OESV2_GetSignInfo)

// The exports an OESGJB adapter resolves in Load, in the order it resolves
// them: SHARED those it calls as the OESV2 adapter does (they are in the list
// above), OWN those of its flavour alone.
#define OESGJB_ADAPTER_EXPORTS(SHARED, OWN) \
  SHARED(OES_GetErrMessage)                 \
  OWN(OESGJB_GetSignCert)                   \
  SHARED(OES_GetSealList)                   \
  SHARED(OES_GetSeal)                       \
  SHARED(OESV2_GetSealImage)                \
  OWN(OESGJB_GetSealInfoEx)                 \
  SHARED(OESV2_GetSealInfo)                 \
  SHARED(OESV2_Sign)                        \
  OWN(OESGJB_VerifyEx)                      \
  SHARED(OESV2_Verify)                      \
  SHARED(OES_GetSignDateTime)               \
  SHARED(OES_GetSignMethod)                 \
  SHARED(OES_GetDigestMethod)               \
  SHARED(OES_Digest)                        \
  SHARED(OES_RegisterDoc)                   \
  OWN(OESGJB_RawSignData)                   \
  SHARED(OESV2_GetSignImage)                \
  OWN(OESGJB_PrintCheck)                    \
  OWN(OESGJB_Digest_Init)                   \
  SHARED(OES_Digest_Update)                 \
  SHARED(OES_Digest_Final)                  \
  SHARED(OES_Logout)                        \
  SHARED(OES_Login)                         \
  OWN(OESGJB_GetSignInfo)                   \
  SHARED(OES_CancelSeal)

class OESV2FamilyPlugin : public CRF_OESPlugin {
 public:
  // Unloads the library, as Unload does.
  ~OESV2FamilyPlugin() override;

  bool Load(std::unique_ptr<SignLibrary> library) override;
  void Unload() override;
  int32_t DigestUpdate(int32_t session, int32_t handle_i, int32_t handle, const unsigned char* data,
                       int length) override;
  int32_t DigestFinal(int32_t session, int32_t handle_i, int32_t handle, OwnedBuffer* digest,
                      int* digest_length) override;
  int32_t DigestToBuffer(int32_t session, const unsigned char* data, int data_length,
                         const unsigned char* method, int method_length, OwnedBuffer* digest,
                         int* digest_length) override;
  int32_t GetSealImage(int32_t session, const unsigned char* seal_data, int seal_data_length,
                       const unsigned char* render_params, int render_params_length,
                       int32_t render_flag, OwnedBuffer* image, int* image_length,
                       OwnedBuffer* type, int* type_length, int32_t* width,
                       int32_t* height) override;
  int32_t GetSignImage(int32_t session, const unsigned char* signature, int signature_length,
                       const unsigned char* render_params, int render_params_length,
                       int32_t render_flag, OwnedBuffer* image, int* image_length,
                       OwnedBuffer* type, int* type_length, int32_t* width,
                       int32_t* height) override;
  int32_t GetSealList(int32_t session, std::vector<std::string>* seals) override;
  int32_t GetSeal(int32_t session, const std::string& seal_id, std::string* seal) override;
  int32_t GetSealInfo(int32_t session, const std::string& signature, const std::string& seal_data,
                      const std::string& seal_id, SignatureInfo* info) override;
  int32_t Sign(int32_t session, const SignRequest& request, std::string* signature) override;
  int32_t Verify(int32_t session, VerifyRequest& request) override;
  int32_t GetSignDateTime(int32_t session, std::string* date_time) override;
  int32_t GetSignMethod(int32_t session, std::string* method) override;
  int32_t GetDigestMethod(int32_t session, std::string* method) override;
  int32_t Digest(int32_t session, std::string_view data, const std::string& method,
                 std::string* digest) override;
  int32_t RegisterDoc(int32_t session, const std::string& text1, const std::string& text2,
                      const std::string& text3, const std::string& text4,
                      const std::string& text5) override;
  int32_t Logout(int32_t session) override;
  int32_t Login(const std::string& password, const std::string& user_name,
                int32_t session) override;
  int32_t CancelSeal(int32_t session, const unsigned char* signature, int length) override;
  std::string GetErrMessage(int32_t code, const std::string& function_name,
                            int32_t session) override;

 protected:
  // Where a flavour's texts and levels differ from the OESV2 ones.
  struct Dialect {
    const char* error_text_missing;   // logged when the error-text export is absent
    int login_missing_level;          // level of Login's and Logout's missing-export message
    int digest_missing_level;         // ... and of the digest operations'
    unsigned time_and_method_traces;  // traces of GetSignDateTime and GetSignMethod
    const char* verify_error_name;    // error label of a failed "OES_Verify"
  };

  OESV2FamilyPlugin(int32_t oes_version, const Dialect& dialect);

  // Fills exports_ with the flavour's own list; called by Load once the
  // provider texts are read.
  virtual void ResolveExports() = 0;

  // The call of "OES_Digest_Init" and of "OES_PrintCheck" with their texts
  // and result handling; the flavours give the export and the arguments,
  // which differ.
  oes_call::ProviderCall DigestInitCall();
  oes_call::ProviderCall PrintCheckCall();

  // GetSealImageById once the seal data is at hand: the seal's image, with
  // its type named from the image bytes. Without the image export it logs
  // `missing` (when not empty) and answers kNotSupported.
  int32_t SealImageFromData(const std::string& seal_data, int32_t render_flag, SealImage* image,
                            const std::string& missing);

  // One address per export of either flavour, named after its stem; null
  // while absent. Each flavour's Load fills those of its own list and leaves
  // the others null. Filled once by Load and never cleared: the registry
  // destroys the adapter right after Unload.
  struct Exports {
#define OESV2_FAMILY_DECLARE_EXPORT(stem) OES_TYPE_OF(stem) stem = nullptr;
#define OESV2_FAMILY_ALREADY_DECLARED(stem)
    OESV2_ADAPTER_EXPORTS(OESV2_FAMILY_DECLARE_EXPORT)
    OESGJB_ADAPTER_EXPORTS(OESV2_FAMILY_ALREADY_DECLARED, OESV2_FAMILY_DECLARE_EXPORT)
#undef OESV2_FAMILY_ALREADY_DECLARED
#undef OESV2_FAMILY_DECLARE_EXPORT
  };
  Exports exports_;

 private:
  const Dialect dialect_;
};

// Resolves the export `stem` of the loaded library into exports_; for the
// flavours' ResolveExports.
#define OESV2_FAMILY_RESOLVE_EXPORT(stem) \
  exports_.stem = reinterpret_cast<OES_TYPE_OF(stem)>(library_->Resolve(OES_NAME_OF(stem)));
