// FakePlugin: a test double of the adapter interface for tests of the
// registry and the RPC handlers. It records every operation it receives with
// its inputs, in order, and answers with what the test configured: a status
// per operation (0 unless set) and the output values in `out`.
//
// Recording: each call appends {operation name, inputs as texts}. Byte inputs
// are kept whole (zero bytes included); an absent pointer is recorded as
// kAbsent; integers in decimal; flags as "0"/"1". Records are expanded field
// by field in their declaration order. Outputs are not recorded.
//
// Outputs are written on every call, whatever the configured status, so a
// test can see whether the code under test uses them after a failure; set
// write_outputs = false to leave them untouched instead.
//
// `journal`, when set, receives "Unload <name>" and "destroyed <name>": it
// outlives the fake, so a test can see that the registry destroyed it.
// Single-threaded, like the adapters it stands in for.
#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "adapters/crf_oes_plugin.h"
#include "registry/sign_library.h"

class FakePlugin : public CRF_OESPlugin {
 public:
  static constexpr const char* kAbsent = "<absent>";

  struct Call {
    std::string operation;
    std::vector<std::string> inputs;
    bool operator==(const Call&) const = default;
    friend void PrintTo(const Call& call, std::ostream* out) {
      *out << call.operation << "(";
      for (size_t i = 0; i < call.inputs.size(); ++i) {
        *out << (i == 0 ? "\"" : ", \"") << call.inputs[i] << "\"";
      }
      *out << ")";
    }
  };

  // Values the operations write into their outputs.
  struct Outputs {
    int32_t session = 0;               // OpenSession
    int32_t digest_handle_i = 0;       // DigestInit
    int32_t digest_handle = 0;         // DigestInit
    std::string digest;                // DigestFinal, DigestToBuffer, Digest
    std::string image;                 // GetSealImage, GetSignImage
    std::string image_type;            // GetSealImage, GetSignImage
    int32_t width = 0;                 // GetSealImage, GetSignImage
    int32_t height = 0;                // GetSealImage, GetSignImage
    std::vector<std::string> seals;    // GetSealList, GetUserSealList (appended)
    std::vector<std::string> certs;    // GetCertList (appended)
    std::string seal;                  // GetSeal
    SealImage seal_image;              // GetSealImageById
    SignatureInfo info;                // GetSealInfo, GetSignInfo, GetRawSignInfo
    std::string signature;             // Sign, SignBM, RawSign
    std::string verify_output;         // Verify, VerifyBM: request.VerifyOutput
    std::string date_time;             // GetSignDateTime
    std::string sign_method;           // GetSignMethod
    std::string digest_method;         // GetDigestMethod
    int32_t print_check_value = 0;     // PrintCheck: *value
    std::string protect_sign;          // ProtectSign
    std::string cert;                  // GetCert
    std::string error_message;         // GetErrMessage (returned)
    std::string time_stamp;            // GetTimeStamp
    std::string time_stamp_digest;     // GetTimeStampInfo
    std::string time_stamp_sign_time;  // GetTimeStampInfo
    std::string time_stamp_sign_cert;  // GetTimeStampInfo
    std::string param_names;           // GetParamNameList
    std::string auth_cert;             // VerifyCertChains, VerifyCertCRL
    std::string last_update;           // VerifyCertCRL
    std::string next_update;           // VerifyCertCRL
  };

  explicit FakePlugin(std::string oes_name, int32_t oes_version = 4) : CRF_OESPlugin(oes_version) {
    oes_name_ = std::move(oes_name);
  }
  ~FakePlugin() override {
    if (journal != nullptr) journal->push_back("destroyed " + oes_name_);
  }

  // The descriptive texts Load would set.
  void SetTexts(std::string company, std::string provider_version, std::string extension,
                std::string description = "", std::string website = "") {
    company_ = std::move(company);
    provider_version_ = std::move(provider_version);
    provider_extension_ = std::move(extension);
    description_ = std::move(description);
    website_ = std::move(website);
  }

  // ---- Configuration ----
  std::map<std::string, int32_t> status;  // operation name -> status it returns
  bool write_outputs = true;
  bool load_result = true;
  bool has_digest_init = false;
  std::set<std::string> exports;  // HasFunc answers true for these names
  std::set<int> functions;        // CheckFunctions answers true for these indexes
  Outputs out;
  std::vector<std::string>* journal = nullptr;

  // ---- Record ----
  std::vector<Call> calls;

  // Operation names of the calls, in order.
  std::vector<std::string> Operations() const {
    std::vector<std::string> names;
    for (const Call& call : calls) names.push_back(call.operation);
    return names;
  }

  // ---- The operations ----
  bool Load(std::unique_ptr<SignWrapper::SignLibrary> library) override {
    Record("Load", {library ? "library" : kAbsent});
    if (load_result) library_ = std::move(library);
    return load_result;
  }
  void Unload() override {
    Record("Unload", {});
    if (journal != nullptr) journal->push_back("Unload " + oes_name_);
    UnloadLibrary();
  }
  bool HasDigestInit() override {
    Record("HasDigestInit", {});
    return has_digest_init;
  }
  bool HasFunc(const std::string& name) override {
    Record("HasFunc", {name});
    return exports.count(name) != 0;
  }
  bool CheckFunctions(int index) override {
    Record("CheckFunctions", {Number(index)});
    return functions.count(index) != 0;
  }
  int32_t DigestInit(int32_t session, const unsigned char* method, int method_length,
                     int32_t* handle_i, int32_t* handle) override {
    Record("DigestInit", {Number(session), Bytes(method, method_length)});
    if (write_outputs) {
      *handle_i = out.digest_handle_i;
      *handle = out.digest_handle;
    }
    return StatusOf("DigestInit");
  }
  int32_t DigestUpdate(int32_t session, int32_t handle_i, int32_t handle, const unsigned char* data,
                       int length) override {
    Record("DigestUpdate",
           {Number(session), Number(handle_i), Number(handle), Bytes(data, length)});
    return StatusOf("DigestUpdate");
  }
  int32_t DigestFinal(int32_t session, int32_t handle_i, int32_t handle, OwnedBuffer* digest,
                      int* digest_length) override {
    Record("DigestFinal", {Number(session), Number(handle_i), Number(handle)});
    if (write_outputs) HandOut(out.digest, digest, digest_length);
    return StatusOf("DigestFinal");
  }
  int32_t DigestToBuffer(int32_t session, const unsigned char* data, int data_length,
                         const unsigned char* method, int method_length, OwnedBuffer* digest,
                         int* digest_length) override {
    Record("DigestToBuffer",
           {Number(session), Bytes(data, data_length), Bytes(method, method_length)});
    if (write_outputs) HandOut(out.digest, digest, digest_length);
    return StatusOf("DigestToBuffer");
  }
  int32_t GetSealImage(int32_t session, const unsigned char* seal_data, int seal_data_length,
                       const unsigned char* render_params, int render_params_length,
                       int32_t render_flag, OwnedBuffer* image, int* image_length,
                       OwnedBuffer* type, int* type_length, int32_t* width,
                       int32_t* height) override {
    Record("GetSealImage", {Number(session), Bytes(seal_data, seal_data_length),
                            Bytes(render_params, render_params_length), Number(render_flag)});
    WriteImage(image, image_length, type, type_length, width, height);
    return StatusOf("GetSealImage");
  }
  int32_t GetSignImage(int32_t session, const unsigned char* signature, int signature_length,
                       const unsigned char* render_params, int render_params_length,
                       int32_t render_flag, OwnedBuffer* image, int* image_length,
                       OwnedBuffer* type, int* type_length, int32_t* width,
                       int32_t* height) override {
    Record("GetSignImage", {Number(session), Bytes(signature, signature_length),
                            Bytes(render_params, render_params_length), Number(render_flag)});
    WriteImage(image, image_length, type, type_length, width, height);
    return StatusOf("GetSignImage");
  }
  int32_t OpenSession(int32_t* session) override {
    Record("OpenSession", {Number(*session)});
    if (write_outputs) *session = out.session;
    return StatusOf("OpenSession");
  }
  int32_t CloseSession(int32_t session) override {
    Record("CloseSession", {Number(session)});
    return StatusOf("CloseSession");
  }
  int32_t GetSealList(int32_t session, std::vector<std::string>* seals) override {
    Record("GetSealList", {Number(session)});
    if (write_outputs) seals->insert(seals->end(), out.seals.begin(), out.seals.end());
    return StatusOf("GetSealList");
  }
  int32_t GetUserSealList(int32_t session, const std::string& user,
                          std::vector<std::string>* seals) override {
    Record("GetUserSealList", {Number(session), user});
    if (write_outputs) seals->insert(seals->end(), out.seals.begin(), out.seals.end());
    return StatusOf("GetUserSealList");
  }
  int32_t GetSeal(int32_t session, const std::string& seal_id, std::string* seal) override {
    Record("GetSeal", {Number(session), seal_id});
    if (write_outputs) *seal = out.seal;
    return StatusOf("GetSeal");
  }
  int32_t GetSealImageById(int32_t session, const std::string& seal_id, int32_t render_flag,
                           SealImage* image) override {
    Record("GetSealImageById", {Number(session), seal_id, Number(render_flag)});
    if (write_outputs) *image = out.seal_image;
    return StatusOf("GetSealImageById");
  }
  int32_t GetSealInfo(int32_t session, const std::string& signature, const std::string& seal_data,
                      const std::string& seal_id, SignatureInfo* info) override {
    Record("GetSealInfo", {Number(session), signature, seal_data, seal_id});
    if (write_outputs) *info = out.info;
    return StatusOf("GetSealInfo");
  }
  int32_t Sign(int32_t session, const SignRequest& request, std::string* signature) override {
    Record("Sign", Inputs(session, request));
    if (write_outputs) *signature = out.signature;
    return StatusOf("Sign");
  }
  int32_t SetSignState(int32_t session, const std::string& state) override {
    Record("SetSignState", {Number(session), state});
    return StatusOf("SetSignState");
  }
  int32_t SignBM(int32_t session, const SignRequest& request, std::string* signature) override {
    Record("SignBM", Inputs(session, request));
    if (write_outputs) *signature = out.signature;
    return StatusOf("SignBM");
  }
  int32_t VerifyBM(int32_t session, VerifyRequest& request) override {
    Record("VerifyBM", Inputs(session, request));
    if (write_outputs) request.VerifyOutput = out.verify_output;
    return StatusOf("VerifyBM");
  }
  int32_t Verify(int32_t session, VerifyRequest& request) override {
    Record("Verify", Inputs(session, request));
    if (write_outputs) request.VerifyOutput = out.verify_output;
    return StatusOf("Verify");
  }
  int32_t VerifySignatureInFile(int32_t a, int32_t b, int32_t c, int32_t d) override {
    Record("VerifySignatureInFile", {Number(a), Number(b), Number(c), Number(d)});
    return StatusOf("VerifySignatureInFile");
  }
  int32_t GetSignDateTime(int32_t session, std::string* date_time) override {
    Record("GetSignDateTime", {Number(session)});
    if (write_outputs) *date_time = out.date_time;
    return StatusOf("GetSignDateTime");
  }
  int32_t GetSignMethod(int32_t session, std::string* method) override {
    Record("GetSignMethod", {Number(session)});
    if (write_outputs) *method = out.sign_method;
    return StatusOf("GetSignMethod");
  }
  int32_t GetDigestMethod(int32_t session, std::string* method) override {
    Record("GetDigestMethod", {Number(session)});
    if (write_outputs) *method = out.digest_method;
    return StatusOf("GetDigestMethod");
  }
  int32_t Digest(int32_t session, const std::string& data, const std::string& method,
                 std::string* digest) override {
    Record("Digest", {Number(session), data, method});
    if (write_outputs) *digest = out.digest;
    return StatusOf("Digest");
  }
  int32_t SetOesEnv(int32_t a, int32_t b) override {
    Record("SetOesEnv", {Number(a), Number(b)});
    return StatusOf("SetOesEnv");
  }
  int32_t PrintCheck(int32_t session, const std::string& text, int32_t* value) override {
    Record("PrintCheck", {Number(session), text, Number(*value)});
    if (write_outputs) *value = out.print_check_value;
    return StatusOf("PrintCheck");
  }
  int32_t RegisterDoc(int32_t session, const std::string& text1, const std::string& text2,
                      const std::string& text3, const std::string& text4,
                      const std::string& text5) override {
    Record("RegisterDoc", {Number(session), text1, text2, text3, text4, text5});
    return StatusOf("RegisterDoc");
  }
  int32_t Logout(int32_t session) override {
    Record("Logout", {Number(session)});
    const int32_t result = StatusOf("Logout");
    if (result == 0) logged_in_ = false;
    return result;
  }
  int32_t Login(const std::string& password, const std::string& user_name,
                int32_t session) override {
    Record("Login", {password, user_name, Number(session)});
    const int32_t result = StatusOf("Login");
    if (result == 0) logged_in_ = true;
    return result;
  }
  int32_t CancelSeal(int32_t session, const unsigned char* signature, int length) override {
    Record("CancelSeal", {Number(session), Bytes(signature, length)});
    return StatusOf("CancelSeal");
  }
  int32_t ProtectSign(int32_t unused, const std::string& first, const std::string& second,
                      int32_t value, std::string* result) override {
    Record("ProtectSign", {Number(unused), first, second, Number(value)});
    if (write_outputs) *result = out.protect_sign;
    return StatusOf("ProtectSign");
  }
  int32_t GetSignInfo(int32_t session, const std::string& signature, SignatureInfo* info) override {
    Record("GetSignInfo", {Number(session), signature});
    if (write_outputs) *info = out.info;
    return StatusOf("GetSignInfo");
  }
  int32_t GetCertList(int32_t session, std::vector<std::string>* certs) override {
    Record("GetCertList", {Number(session)});
    if (write_outputs) certs->insert(certs->end(), out.certs.begin(), out.certs.end());
    return StatusOf("GetCertList");
  }
  int32_t GetCert(int32_t session, const std::string& cert_id, std::string* cert) override {
    Record("GetCert", {Number(session), cert_id});
    if (write_outputs) *cert = out.cert;
    return StatusOf("GetCert");
  }
  int32_t GetRawSignInfo(int32_t session, const std::string& sign_value,
                         SignatureInfo* info) override {
    Record("GetRawSignInfo", {Number(session), sign_value});
    if (write_outputs) *info = out.info;
    return StatusOf("GetRawSignInfo");
  }
  int32_t RawSign(int32_t session, const SignRequest& request, std::string* signature) override {
    Record("RawSign", Inputs(session, request));
    if (write_outputs) *signature = out.signature;
    return StatusOf("RawSign");
  }
  std::string GetErrMessage(int32_t code, const std::string& function_name,
                            int32_t session) override {
    Record("GetErrMessage", {Number(code), function_name, Number(session)});
    return out.error_message;
  }
  int32_t GetTimeStamp(int32_t session, const std::string& digest,
                       std::string* time_stamp) override {
    Record("GetTimeStamp", {Number(session), digest});
    if (write_outputs) *time_stamp = out.time_stamp;
    return StatusOf("GetTimeStamp");
  }
  int32_t GetTimeStampInfo(int32_t session, const std::string& time_stamp, std::string* digest,
                           std::string* sign_time, std::string* sign_cert) override {
    Record("GetTimeStampInfo", {Number(session), time_stamp});
    if (write_outputs) {
      *digest = out.time_stamp_digest;
      *sign_time = out.time_stamp_sign_time;
      *sign_cert = out.time_stamp_sign_cert;
    }
    return StatusOf("GetTimeStampInfo");
  }
  int32_t VerifyTimeStamp(int32_t session, const std::string& digest,
                          const std::string& time_stamp) override {
    Record("VerifyTimeStamp", {Number(session), digest, time_stamp});
    return StatusOf("VerifyTimeStamp");
  }
  int32_t GetParamNameList(int32_t session, std::string* names) override {
    Record("GetParamNameList", {Number(session)});
    if (write_outputs) *names = out.param_names;
    return StatusOf("GetParamNameList");
  }
  int32_t SetExtendParam(int32_t session, const std::string& name,
                         const std::string& value) override {
    Record("SetExtendParam", {Number(session), name, value});
    return StatusOf("SetExtendParam");
  }
  int32_t VerifyCertChains(int32_t session, const std::string& sign_cert,
                           const std::string& sign_time, bool verify_online,
                           std::string* auth_cert) override {
    Record("VerifyCertChains", {Number(session), sign_cert, sign_time, Number(verify_online)});
    if (write_outputs) *auth_cert = out.auth_cert;
    return StatusOf("VerifyCertChains");
  }
  int32_t VerifyCertCRL(int32_t session, const std::string& sign_cert, const std::string& sign_time,
                        std::string* auth_cert, std::string* last_update,
                        std::string* next_update) override {
    Record("VerifyCertCRL", {Number(session), sign_cert, sign_time});
    if (write_outputs) {
      *auth_cert = out.auth_cert;
      *last_update = out.last_update;
      *next_update = out.next_update;
    }
    return StatusOf("VerifyCertCRL");
  }

 private:
  static std::string Number(int64_t value) { return std::to_string(value); }
  static std::string Bytes(const unsigned char* data, int length) {
    if (data == nullptr) return kAbsent;
    return std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
  }
  static std::vector<std::string> Inputs(int32_t session, const SignRequest& r) {
    return {Number(session), r.SealID,      r.DocProperty, r.DigestData, r.SignTime,
            r.SignMethod,    r.ExtraParam1, r.ExtraParam2, r.ExtraParam3};
  }
  static std::vector<std::string> Inputs(int32_t session, const VerifyRequest& r) {
    return {Number(session), r.SealData,    r.DocProperty,    r.DigestData,
            r.SignMethod,    r.SignTime,    r.SignatureValue, r.ExtraParam1,
            r.ExtraParam2,   r.ExtraParam3, r.VerifyOutput,   Number(r.VerifyOnline)};
  }
  // A buffer of length + 1 bytes holding `bytes` and a terminating zero, as
  // the adapters hand out.
  static void HandOut(const std::string& bytes, OwnedBuffer* buffer, int* length) {
    *buffer = std::make_unique<unsigned char[]>(bytes.size() + 1);
    std::memcpy(buffer->get(), bytes.data(), bytes.size());
    *length = static_cast<int>(bytes.size());
  }
  void WriteImage(OwnedBuffer* image, int* image_length, OwnedBuffer* type, int* type_length,
                  int32_t* width, int32_t* height) const {
    if (!write_outputs) return;
    HandOut(out.image, image, image_length);
    HandOut(out.image_type, type, type_length);
    *width = out.width;
    *height = out.height;
  }
  void Record(const char* operation, std::vector<std::string> inputs) {
    calls.push_back({operation, std::move(inputs)});
  }
  int32_t StatusOf(const std::string& operation) const {
    const auto found = status.find(operation);
    return found == status.end() ? 0 : found->second;
  }
};
