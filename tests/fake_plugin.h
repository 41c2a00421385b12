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
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "adapters/crf_oes_plugin.h"
#include "library/sign_library.h"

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

  explicit FakePlugin(std::string oes_name, int32_t oes_version = oes_version::kV4)
      : CRF_OESPlugin(oes_version) {
    texts_.oes_name = std::move(oes_name);
  }
  ~FakePlugin() override {
    if (journal != nullptr) journal->push_back("destroyed " + texts_.oes_name);
  }

  // The descriptive texts Load would set.
  void SetTexts(std::string company, std::string provider_version, std::string extension,
                std::string description = "", std::string website = "") {
    texts_.company = std::move(company);
    texts_.provider_version = std::move(provider_version);
    texts_.provider_extension = std::move(extension);
    texts_.description = std::move(description);
    texts_.website = std::move(website);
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
  bool Load(std::unique_ptr<SignLibrary> library) override {
    Record("Load", {library ? "library" : kAbsent});
    if (load_result) library_ = std::move(library);
    return load_result;
  }
  void Unload() override {
    Record("Unload", {});
    if (journal != nullptr) journal->push_back("Unload " + texts_.oes_name);
    UnloadLibrary();
  }
  bool HasFunc(const std::string& name) override {
    Record("HasFunc", {name});
    return exports.count(name) != 0;
  }
  bool CheckFunctions(int index) override {
    Record("CheckFunctions", {Number(index)});
    return functions.count(index) != 0;
  }
  // Every operation of adapters/adapter_operations.h: recorded, answered
  // with its configured status and, where the test double has values for it,
  // writing them into its outputs (WriteOutputs below).
#define FAKE_OPERATION(result, name, parameters, arguments)                   \
  result name parameters override {                                           \
    return Serve<result>(#name, name##Op{}, std::forward_as_tuple arguments); \
  }
  CRF_PLUGIN_WRAPPER_OPERATIONS(FAKE_OPERATION)
  CRF_OES_PLUGIN_OPERATIONS(FAKE_OPERATION)
#undef FAKE_OPERATION

 private:
  // One tag type per operation, for the overloads below.
#define FAKE_OPERATION_TAG(result, name, parameters, arguments) \
  struct name##Op {};
  CRF_PLUGIN_WRAPPER_OPERATIONS(FAKE_OPERATION_TAG)
  CRF_OES_PLUGIN_OPERATIONS(FAKE_OPERATION_TAG)
#undef FAKE_OPERATION_TAG

  static std::string Number(int64_t value) { return std::to_string(value); }
  static std::string Bytes(const unsigned char* data, int length) {
    if (data == nullptr) return kAbsent;
    return std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
  }

  // The inputs of a call as texts, by the types of its arguments: a byte
  // pointer and the length after it make one input; other pointers are
  // outputs and are not recorded.
  class InputTexts {
   public:
    std::vector<std::string> texts;

    void Add(int32_t value) {
      if (pending_bytes_) {
        texts.push_back(Bytes(bytes_, value));
        pending_bytes_ = false;
      } else {
        texts.push_back(Number(value));
      }
    }
    void Add(const unsigned char* bytes) {
      bytes_ = bytes;
      pending_bytes_ = true;
    }
    void Add(bool flag) { texts.push_back(Number(flag)); }
    void Add(std::string_view text) { texts.emplace_back(text); }
    void Add(const SignRequest& r) {
      texts.insert(texts.end(), {r.SealID, r.DocProperty, r.DigestData, r.SignTime, r.SignMethod,
                                 r.ExtraParam1, r.ExtraParam2, r.ExtraParam3});
    }
    void Add(const VerifyRequest& r) {
      texts.insert(texts.end(), {r.SealData, r.DocProperty, r.DigestData, r.SignMethod, r.SignTime,
                                 r.SignatureValue, r.ExtraParam1, r.ExtraParam2, r.ExtraParam3,
                                 r.VerifyOutput, Number(r.VerifyOnline)});
    }
    template <class Output>
    void Add(Output*) {}

   private:
    const unsigned char* bytes_ = nullptr;
    bool pending_bytes_ = false;
  };

  template <class Op, class... Args>
  static std::vector<std::string> InputsOf(Op, Args&... args) {
    InputTexts inputs;
    (inputs.Add(args), ...);
    return inputs.texts;
  }
  // The two operations whose integer pointer also carries a value in.
  static std::vector<std::string> InputsOf(OpenSessionOp, int32_t* session) {
    return {Number(*session)};
  }
  static std::vector<std::string> InputsOf(PrintCheckOp, int32_t session, const std::string& text,
                                           int32_t* value) {
    return {Number(session), text, Number(*value)};
  }

  // The configured values, written into the outputs of each operation that
  // has some; other operations write nothing.
  template <class Op, class... Args>
  void WriteOutputs(Op, Args&...) {}
  void WriteOutputs(DigestInitOp, auto&, auto&, auto&, int32_t* handle_i, int32_t* handle) {
    *handle_i = out.digest_handle_i;
    *handle = out.digest_handle;
  }
  void WriteOutputs(DigestFinalOp, auto&, auto&, auto&, OwnedBuffer* digest, int* length) {
    HandOut(out.digest, digest, length);
  }
  void WriteOutputs(DigestToBufferOp, auto&, auto&, auto&, auto&, auto&, OwnedBuffer* digest,
                    int* length) {
    HandOut(out.digest, digest, length);
  }
  template <class Op>
  requires std::is_same_v<Op, GetSealImageOp> || std::is_same_v<Op, GetSignImageOp>
  void WriteOutputs(Op, auto&, auto&, auto&, auto&, auto&, auto&, OwnedBuffer* image,
                    int* image_length, OwnedBuffer* type, int* type_length, int32_t* width,
                    int32_t* height) {
    HandOut(out.image, image, image_length);
    HandOut(out.image_type, type, type_length);
    *width = out.width;
    *height = out.height;
  }
  void WriteOutputs(OpenSessionOp, int32_t* session) { *session = out.session; }
  void WriteOutputs(GetSealListOp, auto&, std::vector<std::string>* seals) {
    Append(out.seals, seals);
  }
  void WriteOutputs(GetUserSealListOp, auto&, auto&, std::vector<std::string>* seals) {
    Append(out.seals, seals);
  }
  void WriteOutputs(GetCertListOp, auto&, std::vector<std::string>* certs) {
    Append(out.certs, certs);
  }
  void WriteOutputs(GetSealOp, auto&, auto&, std::string* seal) { *seal = out.seal; }
  void WriteOutputs(GetSealImageByIdOp, auto&, auto&, auto&, SealImage* image) {
    *image = out.seal_image;
  }
  void WriteOutputs(GetSealInfoOp, auto&, auto&, auto&, auto&, SignatureInfo* info) {
    *info = out.info;
  }
  template <class Op>
  requires std::is_same_v<Op, GetSignInfoOp> || std::is_same_v<Op, GetRawSignInfoOp>
  void WriteOutputs(Op, auto&, auto&, SignatureInfo* info) { *info = out.info; }
  template <class Op>
  requires std::is_same_v<Op, SignOp> || std::is_same_v<Op, SignBMOp> ||
      std::is_same_v<Op, RawSignOp>
  void WriteOutputs(Op, auto&, auto&, std::string* signature) { *signature = out.signature; }
  template <class Op>
  requires std::is_same_v<Op, VerifyOp> || std::is_same_v<Op, VerifyBMOp>
  void WriteOutputs(Op, auto&, VerifyRequest& request) { request.VerifyOutput = out.verify_output; }
  void WriteOutputs(GetSignDateTimeOp, auto&, std::string* text) { *text = out.date_time; }
  void WriteOutputs(GetSignMethodOp, auto&, std::string* text) { *text = out.sign_method; }
  void WriteOutputs(GetDigestMethodOp, auto&, std::string* text) { *text = out.digest_method; }
  void WriteOutputs(DigestOp, auto&, auto&, auto&, std::string* digest) { *digest = out.digest; }
  void WriteOutputs(PrintCheckOp, auto&, auto&, int32_t* value) { *value = out.print_check_value; }
  void WriteOutputs(ProtectSignOp, auto&, auto&, auto&, auto&, std::string* text) {
    *text = out.protect_sign;
  }
  void WriteOutputs(GetCertOp, auto&, auto&, std::string* cert) { *cert = out.cert; }
  void WriteOutputs(GetTimeStampOp, auto&, auto&, std::string* time_stamp) {
    *time_stamp = out.time_stamp;
  }
  void WriteOutputs(GetTimeStampInfoOp, auto&, auto&, std::string* digest, std::string* sign_time,
                    std::string* sign_cert) {
    *digest = out.time_stamp_digest;
    *sign_time = out.time_stamp_sign_time;
    *sign_cert = out.time_stamp_sign_cert;
  }
  void WriteOutputs(GetParamNameListOp, auto&, std::string* names) { *names = out.param_names; }
  void WriteOutputs(VerifyCertChainsOp, auto&, auto&, auto&, auto&, std::string* auth_cert) {
    *auth_cert = out.auth_cert;
  }
  void WriteOutputs(VerifyCertCRLOp, auto&, auto&, auto&, std::string* auth_cert,
                    std::string* last_update, std::string* next_update) {
    *auth_cert = out.auth_cert;
    *last_update = out.last_update;
    *next_update = out.next_update;
  }

  // One call of any operation: record, outputs, answer. Login and Logout
  // that succeed also change LoggedIn, as the real adapters do.
  template <class Result, class Op, class... Args>
  Result Serve(const char* name, Op op, std::tuple<Args&...> args) {
    Record(name, std::apply([](auto&... a) { return InputsOf(Op{}, a...); }, args));
    if (write_outputs) std::apply([&](auto&... a) { WriteOutputs(op, a...); }, args);
    if constexpr (std::is_same_v<Result, bool>) {
      return has_digest_init;
    } else if constexpr (std::is_same_v<Result, std::string>) {
      return out.error_message;
    } else {
      const int32_t status = StatusOf(name);
      if (status == 0 && std::is_same_v<Op, LoginOp>) logged_in_ = true;
      if (status == 0 && std::is_same_v<Op, LogoutOp>) logged_in_ = false;
      return status;
    }
  }

  static void Append(const std::vector<std::string>& items, std::vector<std::string>* list) {
    list->insert(list->end(), items.begin(), items.end());
  }
  // A buffer of length + 1 bytes holding `bytes` and a terminating zero, as
  // the adapters hand out.
  static void HandOut(const std::string& bytes, OwnedBuffer* buffer, int* length) {
    *buffer = std::make_unique<unsigned char[]>(bytes.size() + 1);
    std::memcpy(buffer->get(), bytes.data(), bytes.size());
    *length = static_cast<int>(bytes.size());
  }
  void Record(const char* operation, std::vector<std::string> inputs) {
    calls.push_back({operation, std::move(inputs)});
  }
  int32_t StatusOf(const std::string& operation) const {
    const auto found = status.find(operation);
    return found == status.end() ? 0 : found->second;
  }
};
