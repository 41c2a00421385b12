// The adapter interface: one common set of operations over every generation
// of provider library. The registry owns the adapters; handlers only borrow
// the one FindPlugin returns. Adapters keep no locks: requests reach them one
// at a time from the RPC executor.
//
// Status results: 0 success, kNotSupported when the adapter or its provider
// lacks the operation, anything else the provider's own code unchanged.
// Raw-buffer outputs are handed over as owned arrays; on failure they are
// left empty (null).
#pragma once

#include <oes_provider.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "adapters/adapter_records.h"
#include "registry/sign_library.h"
#include "server/logging.h"

using OwnedBuffer = std::unique_ptr<unsigned char[]>;

// The provider's descriptive texts, read by the registry and the handlers.
class CRF_PluginWrapper {
 public:
  virtual ~CRF_PluginWrapper() = default;

  // 1..11 of the operation slots.
  virtual bool Load(std::unique_ptr<SignWrapper::SignLibrary> library) = 0;
  virtual void Unload() = 0;
  virtual bool HasDigestInit() = 0;
  virtual int32_t DigestInit(int32_t session, const unsigned char* method, int method_length,
                             int32_t* handle_i, int32_t* handle) = 0;
  virtual int32_t DigestUpdate(int32_t session, int32_t handle_i, int32_t handle,
                               const unsigned char* data, int length) = 0;
  virtual int32_t DigestFinal(int32_t session, int32_t handle_i, int32_t handle,
                              OwnedBuffer* digest, int* digest_length) = 0;
  virtual int32_t DigestToBuffer(int32_t session, const unsigned char* data, int data_length,
                                 const unsigned char* method, int method_length,
                                 OwnedBuffer* digest, int* digest_length) = 0;
  // `render_params` may be null (absent) with length 0: the adapter then
  // supplies its own defaults.
  virtual int32_t GetSealImage(int32_t session, const unsigned char* seal_data,
                               int seal_data_length, const unsigned char* render_params,
                               int render_params_length, int32_t render_flag, OwnedBuffer* image,
                               int* image_length, OwnedBuffer* type, int* type_length,
                               int32_t* width, int32_t* height) = 0;
  virtual int32_t GetSignImage(int32_t session, const unsigned char* signature,
                               int signature_length, const unsigned char* render_params,
                               int render_params_length, int32_t render_flag, OwnedBuffer* image,
                               int* image_length, OwnedBuffer* type, int* type_length,
                               int32_t* width, int32_t* height) = 0;
  virtual bool HasFunc(const std::string& name) = 0;
  virtual bool CheckFunctions(int index) = 0;

  const std::string& ProviderVersion() const { return provider_version_; }
  const std::string& OESName() const { return oes_name_; }
  const std::string& Company() const { return company_; }
  const std::string& ProviderExtension() const { return provider_extension_; }
  const std::string& Description() const { return description_; }
  const std::string& Website() const { return website_; }
  const std::string& OESPath() const { return oes_path_; }
  void SetOESPath(const std::string& path) { oes_path_ = path; }

 protected:
  std::string provider_version_;
  std::string oes_name_;
  std::string company_;
  std::string provider_extension_;
  std::string description_;
  std::string website_;
  std::string oes_path_;
};

class CRF_OESPlugin : public CRF_PluginWrapper {
 public:
  explicit CRF_OESPlugin(int32_t oes_version) : oes_version_(oes_version) {}

  // Shared by every adapter: export lookup in the loaded library, and the
  // numbered capability table.
  bool HasFunc(const std::string& name) override;
  bool CheckFunctions(int index) override;

  // 12..48 of the operation slots.
  virtual int32_t OpenSession(int32_t* session) = 0;
  virtual int32_t CloseSession(int32_t session) = 0;
  virtual int32_t GetSealList(int32_t session, std::vector<std::string>* seals) = 0;
  virtual int32_t GetUserSealList(int32_t session, const std::string& user,
                                  std::vector<std::string>* seals) = 0;
  virtual int32_t GetSeal(int32_t session, const std::string& seal_id, std::string* seal) = 0;
  virtual int32_t GetSealImageById(int32_t session, const std::string& seal_id,
                                   int32_t render_flag, SealImage* image) = 0;
  virtual int32_t GetSealInfo(int32_t session, const std::string& signature,
                              const std::string& seal_data, const std::string& seal_id,
                              SignatureInfo* info) = 0;
  virtual int32_t Sign(int32_t session, const SignRequest& request, std::string* signature) = 0;
  virtual int32_t SetSignState(int32_t session, const std::string& state) = 0;
  virtual int32_t SignBM(int32_t session, const SignRequest& request, std::string* signature) = 0;
  virtual int32_t VerifyBM(int32_t session, VerifyRequest& request) = 0;
  virtual int32_t Verify(int32_t session, VerifyRequest& request) = 0;
  virtual int32_t VerifySignatureInFile(int32_t a, int32_t b, int32_t c, int32_t d) = 0;
  virtual int32_t GetSignDateTime(int32_t session, std::string* date_time) = 0;
  virtual int32_t GetSignMethod(int32_t session, std::string* method) = 0;
  virtual int32_t GetDigestMethod(int32_t session, std::string* method) = 0;
  virtual int32_t Digest(int32_t session, const std::string& data, const std::string& method,
                         std::string* digest) = 0;
  virtual int32_t SetOesEnv(int32_t a, int32_t b) = 0;
  virtual int32_t PrintCheck(int32_t session, const std::string& text, int32_t* value) = 0;
  virtual int32_t RegisterDoc(int32_t session, const std::string& text1, const std::string& text2,
                              const std::string& text3, const std::string& text4,
                              const std::string& text5) = 0;
  virtual int32_t Logout(int32_t session) = 0;
  virtual int32_t Login(const std::string& password, const std::string& user_name,
                        int32_t session) = 0;
  virtual int32_t CancelSeal(int32_t session, const unsigned char* signature, int length) = 0;
  virtual int32_t ProtectSign(int32_t unused, const std::string& first, const std::string& second,
                              int32_t value, std::string* out) = 0;
  virtual int32_t GetSignInfo(int32_t session, const std::string& signature,
                              SignatureInfo* info) = 0;
  virtual int32_t GetCertList(int32_t session, std::vector<std::string>* certs) = 0;
  virtual int32_t GetCert(int32_t session, const std::string& cert_id, std::string* cert) = 0;
  virtual int32_t GetRawSignInfo(int32_t session, const std::string& sign_value,
                                 SignatureInfo* info) = 0;
  virtual int32_t RawSign(int32_t session, const SignRequest& request,
                          std::string* signature) = 0;
  virtual std::string GetErrMessage(int32_t code, const std::string& function_name,
                                    int32_t session) = 0;
  virtual int32_t GetTimeStamp(int32_t session, const std::string& digest,
                               std::string* time_stamp) = 0;
  virtual int32_t GetTimeStampInfo(int32_t session, const std::string& time_stamp,
                                   std::string* digest, std::string* sign_time,
                                   std::string* sign_cert) = 0;
  virtual int32_t VerifyTimeStamp(int32_t session, const std::string& digest,
                                  const std::string& time_stamp) = 0;
  virtual int32_t GetParamNameList(int32_t session, std::string* names) = 0;
  virtual int32_t SetExtendParam(int32_t session, const std::string& name,
                                 const std::string& value) = 0;
  virtual int32_t VerifyCertChains(int32_t session, const std::string& sign_cert,
                                   const std::string& sign_time, bool verify_online,
                                   std::string* auth_cert) = 0;
  virtual int32_t VerifyCertCRL(int32_t session, const std::string& sign_cert,
                                const std::string& sign_time, std::string* auth_cert,
                                std::string* last_update, std::string* next_update) = 0;

  int32_t OESVersion() const { return oes_version_; }
  bool LoggedIn() const { return logged_in_; }
  void SetLogCallback(LogCallback callback) { log_callback_ = callback; }
  LogCallback GetLogCallback() const { return log_callback_; }

 protected:
  // Sends a finished text to the log callback, when one is installed.
  void Log(int level, const std::string& text) const;
  // printf-style; the text is built only when a callback is installed.
  void LogFormat(int level, const char* format, ...) const __attribute__((format(printf, 3, 4)));

  // Closes and drops the library, logging the outcome. Shared by every
  // generation adapter's Unload and destructor.
  void UnloadLibrary();

  std::unique_ptr<SignWrapper::SignLibrary> library_;
  bool logged_in_ = false;

 private:
  const int32_t oes_version_;
  LogCallback log_callback_ = nullptr;
};
