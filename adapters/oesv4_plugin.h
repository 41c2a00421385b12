// CRF_OESV4Plugin: the adapter for providers of the fourth interface
// generation ("OESV4_..." exports, session number first). Each operation
// forwards to one export through the shared provider call (two-call size
// query for variable-size outputs). Beyond forwarding it answers a provider's
// request for the user name during login, supplies default render parameters
// as JSON, names the image type of a signature image when the provider leaves
// it empty, and falls back to the local clock when the provider has no
// date-time export.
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

// The exports the adapter resolves in Load, in the order it resolves them.
// The information export is resolved and called in Load only.
#define OESV4_ADAPTER_EXPORTS(X) \
  X(OESV4_OpenSession)           \
  X(OESV4_CloseSession)          \
  X(OESV4_GetErrMessage)         \
  X(OESV4_Login)                 \
  X(OESV4_Logout)                \
  X(OESV4_GetSealList)           \
  X(OESV4_GetSealImageById)      \
  X(OESV4_CancelSeal)            \
  X(OESV4_GetSealInfoById)       \
  X(OESV4_Sign)                  \
  X(OESV4_SetSignState)          \
  X(OESV4_Sign_BM)               \
  X(OESV4_Verify)                \
  X(OESV4_Verify_BM)             \
  X(OESV4_GetDateTime)           \
  X(OESV4_GetSignMethod)         \
  X(OESV4_GetDigestMethod)       \
  X(OESV4_Digest)                \
  X(OESV4_GetSealImage)          \
  X(OESV4_GetSignImage)          \
  X(OESV4_Digest_Init)           \
  X(OESV4_GetParamNameList)      \
  X(OESV4_SetExtendParam)        \
  X(OESV4_GetTimeStamp)          \
  X(OESV4_GetTimeStampInfo)      \
  X(OESV4_VerifyTimeStamp)       \
  X(OESV4_Digest_Update)         \
  X(OESV4_Digest_Final)          \
  X(OESV4_GetSignInfo)           \
  X(OESV4_GetCertList)           \
  X(OESV4_GetCertById)           \
  X(OESV4_GetRawSignInfo)        \
  X(OESV4_RawSign)               \
  X(OES_VerifySignatureInFile)   \
  X(OESV4_VerifyCertChains)      \
  X(OESV4_VerifyCertCRL)

class CRF_OESV4Plugin final : public CRF_OESPlugin {
 public:
  CRF_OESV4Plugin();
  // Unloads the library, as Unload does.
  ~CRF_OESV4Plugin() override;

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
  int32_t OpenSession(int32_t* session) override;
  int32_t CloseSession(int32_t session) override;
  int32_t GetSealList(int32_t session, std::vector<std::string>* seals) override;
  int32_t GetSeal(int32_t session, const std::string& seal_id, std::string* seal) override;
  int32_t GetSealImageById(int32_t session, const std::string& seal_id, int32_t render_flag,
                           SealImage* image) override;
  int32_t GetSealInfo(int32_t session, const std::string& signature, const std::string& seal_data,
                      const std::string& seal_id, SignatureInfo* info) override;
  int32_t Sign(int32_t session, const SignRequest& request, std::string* signature) override;
  int32_t SetSignState(int32_t session, const std::string& state) override;
  int32_t SignBM(int32_t session, const SignRequest& request, std::string* signature) override;
  int32_t VerifyBM(int32_t session, VerifyRequest& request) override;
  int32_t Verify(int32_t session, VerifyRequest& request) override;
  int32_t VerifySignatureInFile(int32_t a, int32_t b, int32_t c, int32_t d) override;
  int32_t GetSignDateTime(int32_t session, std::string* date_time) override;
  int32_t GetSignMethod(int32_t session, std::string* method) override;
  int32_t GetDigestMethod(int32_t session, std::string* method) override;
  int32_t Digest(int32_t session, std::string_view data, const std::string& method,
                 std::string* digest) override;
  int32_t Logout(int32_t session) override;
  int32_t Login(const std::string& password, const std::string& user_name,
                int32_t session) override;
  int32_t CancelSeal(int32_t session, const unsigned char* signature, int length) override;
  int32_t GetSignInfo(int32_t session, const std::string& signature, SignatureInfo* info) override;
  int32_t GetCertList(int32_t session, std::vector<std::string>* certs) override;
  int32_t GetCert(int32_t session, const std::string& cert_id, std::string* cert) override;
  int32_t GetRawSignInfo(int32_t session, const std::string& sign_value,
                         SignatureInfo* info) override;
  int32_t RawSign(int32_t session, const SignRequest& request, std::string* signature) override;
  std::string GetErrMessage(int32_t code, const std::string& function_name,
                            int32_t session) override;
  int32_t GetTimeStamp(int32_t session, const std::string& digest,
                       std::string* time_stamp) override;
  int32_t GetTimeStampInfo(int32_t session, const std::string& time_stamp, std::string* digest,
                           std::string* sign_time, std::string* sign_cert) override;
  int32_t VerifyTimeStamp(int32_t session, const std::string& digest,
                          const std::string& time_stamp) override;
  int32_t GetParamNameList(int32_t session, std::string* names) override;
  int32_t SetExtendParam(int32_t session, const std::string& name,
                         const std::string& value) override;
  int32_t VerifyCertChains(int32_t session, const std::string& sign_cert,
                           const std::string& sign_time, bool verify_online,
                           std::string* auth_cert) override;
  int32_t VerifyCertCRL(int32_t session, const std::string& sign_cert, const std::string& sign_time,
                        std::string* auth_cert, std::string* last_update,
                        std::string* next_update) override;

 private:
  // One address per export, named after it; null while absent. Filled once
  // by Load and never cleared: the registry destroys the adapter right after
  // Unload.
  struct Exports {
#define OESV4_DECLARE_EXPORT(stem) OES_TYPE_OF(stem) stem = nullptr;
    OESV4_ADAPTER_EXPORTS(OESV4_DECLARE_EXPORT)
#undef OESV4_DECLARE_EXPORT
  };
  Exports exports_;
};
