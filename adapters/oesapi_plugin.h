// CRF_OESAPIPlugin: the adapter for providers of the OESAPI generation (the
// server's "OESV3"): "OES_..." exports that keep no session, so no export
// gets a session argument and every operation ignores the one it receives.
// Each operation forwards to one export through the shared provider call.
//
// Two things set it apart from the other generations. Its signing and
// verifying exports come in two argument layouts: a provider that exports
// "OES_GetSignDateTime" takes the sign time after the digest (the dated
// layout), one without it does not (the plain layout). And the provider
// result OESAPI_NOTHING_TO_REPORT is no error: most operations answer
// OES_NOTHING_TO_REPORT for it, a few answer success or hand it back.
//
// Created by the registry, which sets OESPath and the log callback and then
// calls Load. Like every adapter it keeps no locks and is used by one request
// at a time.
#pragma once

#include <oes_provider.h>

#include <memory>
#include <string>
#include <vector>

#include "adapters/crf_oes_plugin.h"

// The exports the adapter resolves in Load, in the order it resolves them,
// each with the layout it belongs to: kBoth, or kPlain / kDated for the two
// shapes of one signing or verifying export, of which Load resolves only the
// one of the provider's layout. The information export is resolved and
// called in Load only.
#define OESAPI_ADAPTER_EXPORTS(X)     \
  X(OES_GetErrMessage, kBoth)         \
  X(OES_Login, kBoth)                 \
  X(OES_Logout, kBoth)                \
  X(OES_GetSealList, kBoth)           \
  X(OESAPI_GetSealImage, kBoth)       \
  X(OESAPI_GetSealInfo, kBoth)        \
  X(OES_GetSignDateTime, kBoth)       \
  X(OESAPI_Sign_Plain, kPlain)        \
  X(OESAPI_Sign_Dated, kDated)        \
  X(OESAPI_Sign_BM_Plain, kPlain)     \
  X(OESAPI_Sign_BM_Dated, kDated)     \
  X(OESAPI_Verify_Plain, kPlain)      \
  X(OESAPI_Verify_Dated, kDated)      \
  X(OESAPI_Verify_BM_Plain, kPlain)   \
  X(OESAPI_Verify_BM_Dated, kDated)   \
  X(OES_VerifySignatureInFile, kBoth) \
  X(OES_GetDigestMethod, kBoth)       \
  X(OES_Digest, kBoth)                \
  X(OESAPI_GetSignImage, kBoth)       \
  X(OESAPI_Digest_Init, kBoth)        \
  X(OES_Digest_Update, kBoth)         \
  X(OES_Digest_Final, kBoth)          \
  X(OESAPI_SetOesEnv, kBoth)          \
  X(OES_CancelSeal, kBoth)            \
  X(OES_ProtectSign, kBoth)           \
  X(OESAPI_GetSignInfo, kBoth)

class CRF_OESAPIPlugin final : public CRF_OESPlugin {
 public:
  CRF_OESAPIPlugin();
  // Unloads the library, as Unload does.
  ~CRF_OESAPIPlugin() override;

  bool Load(std::unique_ptr<SignLibrary> library) override;
  void Unload() override;
  bool HasDigestInit() override;
  int32_t DigestInit(int32_t session, const unsigned char* method, int method_length,
                     int32_t* handle_i, int32_t* handle) override;
  int32_t DigestUpdate(int32_t session, int32_t handle_i, int32_t handle, const unsigned char* data,
                       int length) override;
  int32_t DigestFinal(int32_t session, int32_t handle_i, int32_t handle, OwnedBuffer* digest,
                      int* digest_length) override;
  int32_t DigestToBuffer(int32_t session, const unsigned char* data, int data_length,
                         const unsigned char* method, int method_length, OwnedBuffer* digest,
                         int* digest_length) override;
  int32_t GetSignImage(int32_t session, const unsigned char* signature, int signature_length,
                       const unsigned char* render_params, int render_params_length,
                       int32_t render_flag, OwnedBuffer* image, int* image_length,
                       OwnedBuffer* type, int* type_length, int32_t* width,
                       int32_t* height) override;
  int32_t GetSealList(int32_t session, std::vector<std::string>* seals) override;
  int32_t GetSeal(int32_t session, const std::string& seal_id, std::string* seal) override;
  int32_t GetSealImageById(int32_t session, const std::string& seal_id, int32_t render_flag,
                           SealImage* image) override;
  int32_t GetSealInfo(int32_t session, const std::string& signature, const std::string& seal_data,
                      const std::string& seal_id, SignatureInfo* info) override;
  int32_t Sign(int32_t session, const SignRequest& request, std::string* signature) override;
  int32_t SignBM(int32_t session, const SignRequest& request, std::string* signature) override;
  int32_t VerifyBM(int32_t session, VerifyRequest& request) override;
  int32_t Verify(int32_t session, VerifyRequest& request) override;
  int32_t VerifySignatureInFile(int32_t a, int32_t b, int32_t c, int32_t d) override;
  int32_t GetSignDateTime(int32_t session, std::string* date_time) override;
  int32_t GetSignMethod(int32_t session, std::string* method) override;
  int32_t GetDigestMethod(int32_t session, std::string* method) override;
  int32_t Digest(int32_t session, std::string_view data, const std::string& method,
                 std::string* digest) override;
  int32_t SetOesEnv(int32_t a, int32_t b) override;
  int32_t Logout(int32_t session) override;
  int32_t Login(const std::string& password, const std::string& user_name,
                int32_t session) override;
  int32_t CancelSeal(int32_t session, const unsigned char* signature, int length) override;
  int32_t ProtectSign(int32_t unused, const std::string& first, const std::string& second,
                      int32_t value, std::string* out) override;
  int32_t GetSignInfo(int32_t session, const std::string& signature, SignatureInfo* info) override;
  std::string GetErrMessage(int32_t code, const std::string& function_name,
                            int32_t session) override;

 private:
  enum class Layout { kBoth, kPlain, kDated };

  // The provider's layout, told by its date-time export; asked at every call.
  Layout ProviderLayout() const;
  // The settings every signing and verifying call shares: `label` names its
  // traces and, with " is NULL", its absence; `error_name` its error line.
  oes_call::ProviderCall LayoutCall(const char* label, const char* error_name);

  // One address per export, named after its stem; null while absent (and
  // always for the layout the provider does not have). Filled once by Load
  // and never cleared: the registry destroys the adapter right after Unload.
  struct Exports {
#define OESAPI_DECLARE_EXPORT(stem, layout) OES_TYPE_OF(stem) stem = nullptr;
    OESAPI_ADAPTER_EXPORTS(OESAPI_DECLARE_EXPORT)
#undef OESAPI_DECLARE_EXPORT
  };
  Exports exports_;
};
