/*
 * Forwards the plugin's operations to the exports of a loaded provider library, each through a
 * ProviderCall set up with its trace label, the text for an absent export and the treatment of
 * special results. Load has to succeed first: it takes the library, reads the provider's
 * information and fills exports_, which the operations then read. Whether a date-time export was
 * found there decides the argument layout of signing and verifying, so each of those operations
 * has two branches. Outputs are written through Out wrappers into the caller's objects, and result
 * 0 is what moves the login flag.
 */
#include "adapters/oesapi_plugin.h"

#include "library/provider_call.h"
#include "library/sign_library.h"
#include "platform/local_clock.h"

using namespace oes_call;

namespace {

// Pairs a raw pointer with its length for operations that receive buffers instead of strings. A
// null pointer with length 0 is a valid pair and reaches the provider as a null argument, which
// HasDigestInit relies on.
InputText Bytes(const unsigned char* data, int length) { return {data, length}; }

int OnlineFlag(bool verify_online) { return verify_online ? 1 : 0; }

}  // namespace

CRF_OESAPIPlugin::CRF_OESAPIPlugin() : CRF_OESPlugin(oes_version::kAPI) {}

CRF_OESAPIPlugin::~CRF_OESAPIPlugin() { UnloadLibrary(); }

// ---- Loading ----

bool CRF_OESAPIPlugin::Load(std::unique_ptr<SignLibrary> library) {
  // A second Load on a loaded adapter reports success and keeps the first library with its
  // exports. The library just passed in is destroyed with the parameter.
  if (library_) return true;
  // Once this succeeds the adapter holds the library, so each later failure has to call Unload
  // before it returns false.
  if (!TakeLibrary(std::move(library), {.begin_format = "Load strFileName = %s begin",
                                        .cannot_create = "Load failed,new CLibrary return NULL"})) {
    return false;
  }
  const auto get_provider_info =
      reinterpret_cast<OES_GetProviderInfo_t>(library_->Resolve(OES_NAME_OF(OES_GetProviderInfo)));
  if (get_provider_info == nullptr) {
    Log(0, "Load OES_GetProviderInfo failed");
    Unload();
    return false;
  }
  // Runs before exports_ is filled, so the error-text export is still null and a failing
  // information call cannot be explained by the provider. With these options a failed first call
  // logs its end trace and the error text before the failure line, while a failed second call logs
  // no end trace and puts the failure line first.
  if (!ReadProviderInfo(get_provider_info, {.label = "OES_GetProviderInfo",
                                            .error_name = "GetProviderInfo",
                                            .error_text_first = true,
                                            .end_traces_always = false,
                                            .check_name_length = true,
                                            .first_end_always = true})) {
    Unload();
    return false;
  }

  // "OES_GetSignDateTime" comes before the signing and verifying exports, so
  // the layout is known when they are reached.
#define OESAPI_RESOLVE_EXPORT(stem, layout)                                                    \
  if (Layout::layout == Layout::kBoth || Layout::layout == ProviderLayout()) {                 \
    exports_.stem = reinterpret_cast<OES_TYPE_OF(stem)>(library_->Resolve(OES_NAME_OF(stem))); \
  }
  // Each entry becomes one if statement. A kPlain or kDated entry asks ProviderLayout at its place
  // in the list, so if the date-time export were listed after the signing entries, those would be
  // resolved as plain for every provider. With the export present, OESAPI_Sign_Dated is looked up
  // and OESAPI_Sign_Plain stays null. An export the provider lacks does not fail Load; it shows up
  // when its operation is called.
  OESAPI_ADAPTER_EXPORTS(OESAPI_RESOLVE_EXPORT)
#undef OESAPI_RESOLVE_EXPORT

  Log(2, "Load success");
  return true;
}

void CRF_OESAPIPlugin::Unload() { UnloadLibrary(); }

// Answers kDated or kPlain; kBoth is just a mark for entries of the export list. Before Load has
// filled exports_ the answer is kPlain.
CRF_OESAPIPlugin::Layout CRF_OESAPIPlugin::ProviderLayout() const {
  return exports_.OES_GetSignDateTime != nullptr ? Layout::kDated : Layout::kPlain;
}

// A setting added here reaches all eight signing and verifying calls; the caller adds its extra
// trace line and the export. The labels differ by layout, "OES_Sign" for dated and "OES_SignNew"
// for plain, so a log tells which argument shape was used although the provider's export has the
// same name in both.
ProviderCall CRF_OESAPIPlugin::LayoutCall(const char* label, const char* error_name) {
  return ProviderCall(CallContext(), label)
      .Missing(std::string(label) + " is NULL")
      .ErrorName(error_name)
      .ReturnsAs(OESAPI_NOTHING_TO_REPORT, OES_NOTHING_TO_REPORT);
}

// ---- Login ----

int32_t CRF_OESAPIPlugin::Login(const std::string& password, const std::string& /*user_name*/,
                                int32_t /*session*/) {
  // Only the password goes to the provider. No special result is set, so OESAPI_NOTHING_TO_REPORT
  // counts as a failed login here and comes back unchanged.
  const int32_t result = ProviderCall(CallContext(), "OESAPI_Login")
                             .Missing("OES_Login is NULL")
                             .FailureNote("OESAPI_Login failed", 1)
                             .Once(exports_.OES_Login, In(password));
  // A failed login does not clear the flag: after a successful login, a second one that answers 9
  // still leaves the adapter logged in.
  if (result == 0) logged_in_ = true;
  return result;
}

int32_t CRF_OESAPIPlugin::Logout(int32_t /*session*/) {
  const int32_t result = ProviderCall(CallContext(), "OESAPI_Logout")
                             .Missing("OES_Logout is NULL")
                             .FailureNote("OESAPI_Logout failed", 1)
                             .Once(exports_.OES_Logout);
  // Cleared on result 0 only, so a logout the provider refuses keeps the state as it was.
  if (result == 0) logged_in_ = false;
  return result;
}

std::string CRF_OESAPIPlugin::GetErrMessage(int32_t code, const std::string& function_name,
                                            int32_t /*session*/) {
  // Checked before the export because addresses in exports_ outlive Unload. The check also logs
  // the absence of the library.
  if (!LibraryPresent()) return kNoLibrary;
  // The caller gets a text in each case: the provider's message, or one of the two fixed texts
  // when the export is absent or the message is empty. The export receives just the code;
  // function_name is for the error line in the log. The export's own result is not used.
  return ProviderCall(CallContext(), "OES_GetErrMessage")
      .Missing("OES_GetErrMessage failed")
      .ErrorMessage(code, function_name,
                    {.when_missing = "OES_GetErrMessage FunPtr Is NULL",
                     .when_empty = "GetErrMessage return ErrorMessage Is Empty."},
                    exports_.OES_GetErrMessage, code, MessageOut());
}

// ---- Seals ----

int32_t CRF_OESAPIPlugin::GetSealList(int32_t /*session*/, std::vector<std::string>* seals) {
  // Query calls the export with null buffers to learn the lengths and then again with buffers of
  // that size. The names found are appended, so entries already in the vector stay. Without the
  // UTF-8 check a name with invalid bytes is returned and traced with no error line.
  return ProviderCall(CallContext(), "OES_GetSealList")
      .Missing("OES_GetSealList is NULL")
      .ErrorName("GetSealList")
      .ReturnsAs(OESAPI_NOTHING_TO_REPORT, OES_NOTHING_TO_REPORT)
      .Query(exports_.OES_GetSealList, Out(seals).Traced().WithoutUtf8Check());
}

int32_t CRF_OESAPIPlugin::GetSealImageById(int32_t /*session*/, const std::string& seal_id,
                                           int32_t /*render_flag*/, SealImage* image) {
  // The provider writes the sizes through plain pointers, possibly before it fails. Locals keep
  // such values out of the record until the result is known to be 0.
  int32_t width = 0;
  int32_t height = 0;
  // The picture may contain zero bytes and keeps its full length, while UpToZero cuts the type at
  // its first one: "PNG", a zero byte and "junk" give "PNG".
  const int32_t result =
      ProviderCall(CallContext(), "OES_GetSealImage")
          .Missing("OES_GetSealImage is NULL")
          .ErrorName("GetSealImage")
          .AfterBegin("sealID is " + seal_id)
          .ReturnsAs(OESAPI_NOTHING_TO_REPORT, OES_NOTHING_TO_REPORT)
          .Query(exports_.OESAPI_GetSealImage, In(seal_id), Out(&image->SealPictureData),
                 Out(&image->SealPictureType).UpToZero(), &width, &height);
  if (result == 0) {
    image->SealPictureWidth = width;
    image->SealPictureHeight = height;
  }
  return result;
}

// The provider describes the seal of a signature; the seal data and the seal
// id are not asked for.
int32_t CRF_OESAPIPlugin::GetSealInfo(int32_t /*session*/, const std::string& signature,
                                      const std::string& /*seal_data*/,
                                      const std::string& /*seal_id*/, SignatureInfo* info) {
  // The outputs stand in the order of the export's arguments. Eight of them are the same kind of
  // text, so two swapped lines would still compile and fill the wrong fields. A text that fails
  // the UTF-8 check is logged but still stored, and the result stays 0; the certificate is not
  // checked.
  return ProviderCall(CallContext(), "OES_GetSealInfo")
      .Missing("OES_GetSealInfo is NULL")
      .ErrorName("GetSealInfo")
      .ReturnsAs(OESAPI_NOTHING_TO_REPORT, OES_NOTHING_TO_REPORT)
      .Query(exports_.OESAPI_GetSealInfo, In(signature), Out(&info->SealID).Utf8Checked(),
             Out(&info->Version).Utf8Checked(), Out(&info->VenderID).Utf8Checked(),
             Out(&info->SealType).Utf8Checked(), Out(&info->SealName).Utf8Checked(),
             Out(&info->ValidStart).Utf8Checked(), Out(&info->ValidEnd).Utf8Checked(),
             Out(&info->CreateDate).Utf8Checked(), Out(&info->SealSignCert));
}

int32_t CRF_OESAPIPlugin::CancelSeal(int32_t /*session*/, const unsigned char* signature,
                                     int length) {
  // Nothing is returned but the result, so one call is enough. Without an ErrorName the label
  // itself names the operation in the error line.
  return ProviderCall(CallContext(), "OES_CancelSeal")
      .Missing("OES_CancelSeal NULL")
      .ReturnsAs(OESAPI_NOTHING_TO_REPORT, OES_NOTHING_TO_REPORT)
      .Once(exports_.OES_CancelSeal, Bytes(signature, length));
}

// ---- Signing ----

int32_t CRF_OESAPIPlugin::Sign(int32_t /*session*/, const SignRequest& request,
                               std::string* signature) {
  // The branch has to agree with what Load resolved, since the address for the other layout is
  // null. The dated shape takes SignTime between digest and output; in the plain shape the
  // request's SignTime has no effect.
  if (ProviderLayout() == Layout::kDated) {
    return LayoutCall("OES_Sign", "Sign")
        .AfterBegin("sealID Is " + request.SealID)
        .Query(exports_.OESAPI_Sign_Dated, In(request.SealID), In(request.DocProperty),
               In(request.DigestData), In(request.SignTime), Out(signature));
  }
  Log(2, "OES_Sign without OES_GetSignDateTime");
  return LayoutCall("OES_SignNew", "Sign")
      .AfterBegin("sealID Is " + request.SealID)
      .Query(exports_.OESAPI_Sign_Plain, In(request.SealID), In(request.DocProperty),
             In(request.DigestData), Out(signature));
}

int32_t CRF_OESAPIPlugin::SignBM(int32_t /*session*/, const SignRequest& request,
                                 std::string* signature) {
  // InOrAbsent passes an unset extra parameter as null instead of dropping it, so the later ones
  // keep their positions. With ExtraParam2 alone set to "e2" the provider sees null, "e2", null.
  if (ProviderLayout() == Layout::kDated) {
    return LayoutCall("OES_Sign_BM", "SignBM")
        .AfterBegin("sealID Is " + request.SealID)
        .Query(exports_.OESAPI_Sign_BM_Dated, In(request.SealID), In(request.DocProperty),
               In(request.DigestData), In(request.SignTime), InOrAbsent(request.ExtraParam1),
               InOrAbsent(request.ExtraParam2), InOrAbsent(request.ExtraParam3), Out(signature));
  }
  Log(2, "OES_Sign without OES_GetSignDateTime");
  return LayoutCall("OES_SignNewBM", "SignBM")
      .AfterBegin("sealID Is " + request.SealID)
      .Query(exports_.OESAPI_Sign_BM_Plain, In(request.SealID), In(request.DocProperty),
             In(request.DigestData), InOrAbsent(request.ExtraParam1),
             InOrAbsent(request.ExtraParam2), InOrAbsent(request.ExtraParam3), Out(signature));
}

int32_t CRF_OESAPIPlugin::GetSignDateTime(int32_t /*session*/, std::string* date_time) {
  // An absent export is an ordinary case here, the mark of the plain layout, and so it succeeds
  // with a level 2 note and no error. The call below needs no Missing text for the same reason.
  if (exports_.OES_GetSignDateTime == nullptr) {
    Log(2,
        "OES_GetSignDateTime is NULL,but we suppose the oesapi is new without "
        "OES_GetSignDateTime");
    // Local time, though the letter Z says otherwise: the form clients of
    // this generation know.
    *date_time = platform::FormatLocalTime("%Y/%m/%d %H:%M:%SZ");
    return 0;
  }
  return ProviderCall(CallContext(), "OES_GetSignDateTime")
      .ErrorName("GetSignDateTime")
      .ReturnsAs(OESAPI_NOTHING_TO_REPORT, OES_NOTHING_TO_REPORT)
      .Query(exports_.OES_GetSignDateTime, Out(date_time));
}

// The generation has no signing-method export: the method is no text.
int32_t CRF_OESAPIPlugin::GetSignMethod(int32_t /*session*/, std::string* method) {
  // Clearing keeps a text from an earlier call from being taken for the method. No library is
  // needed for this answer.
  method->clear();
  return 0;
}

int32_t CRF_OESAPIPlugin::GetDigestMethod(int32_t /*session*/, std::string* method) {
  return ProviderCall(CallContext(), "OES_GetDigestMethod")
      .Missing("OES_GetDigestMethod is NULL")
      .ErrorName("GetDigestMethod")
      .ReturnsAs(OESAPI_NOTHING_TO_REPORT, OES_NOTHING_TO_REPORT)
      .Query(exports_.OES_GetDigestMethod, Out(method));
}

// No client of the server calls it; the arguments are passed as given.
int32_t CRF_OESAPIPlugin::ProtectSign(int32_t /*unused*/, const std::string& first,
                                      const std::string& second, int32_t value, std::string* out) {
  // The number goes to the export unwrapped, between the two inputs and the output. Traces are
  // written at level 3, where the signing calls use 2.
  return ProviderCall(CallContext(), "OES_ProtectSign")
      .Missing("OES_ProtectSign is NULL")
      .TraceLevel(3)
      .ReturnsAs(OESAPI_NOTHING_TO_REPORT, OES_NOTHING_TO_REPORT)
      .Query(exports_.OES_ProtectSign, In(first), In(second), value, Out(out));
}

// ---- Digests ----

int32_t CRF_OESAPIPlugin::Digest(int32_t /*session*/, std::string_view data,
                                 const std::string& method, std::string* digest) {
  return ProviderCall(CallContext(), "OES_Digest")
      .Missing("OES_Digest is NULL", 1)
      .ErrorName("Digest")
      .ReturnsAs(OESAPI_NOTHING_TO_REPORT, OES_NOTHING_TO_REPORT)
      .Query(exports_.OES_Digest, In(data), In(method), Out(digest));
}

int32_t CRF_OESAPIPlugin::DigestToBuffer(int32_t /*session*/, const unsigned char* data,
                                         int data_length, const unsigned char* method,
                                         int method_length, OwnedBuffer* digest,
                                         int* digest_length) {
  // Uses the same export as Digest, with raw buffers in and an owned buffer with a separate length
  // out. It writes no trace lines.
  return ProviderCall(CallContext(), "OESAPIDegist")
      .Missing("OESAPI_Degist is NULL")
      .Traces(kNoTraces)
      .ReturnsAs(OESAPI_NOTHING_TO_REPORT, OES_NOTHING_TO_REPORT)
      .Query(exports_.OES_Digest, Bytes(data, data_length), Bytes(method, method_length),
             Out(digest, digest_length));
}

bool CRF_OESAPIPlugin::HasDigestInit() {
  // The library has to be tested first: after Unload the export's address is still set but no
  // longer points into a loaded library. An absent library is logged by that test, an absent
  // export is not.
  if (!LibraryPresent() || exports_.OESAPI_Digest_Init == nullptr) return false;
  // An empty call tells whether the export does anything: a provider without
  // incremental digests answers it with its own code.
  return ProviderCall(CallContext(), "OES_Digest_Init")
             .Traces(kNoTraces)
             .NoErrorCall()
             .Once(exports_.OESAPI_Digest_Init, Bytes(nullptr, 0),
                   static_cast<int32_t*>(nullptr)) != OESAPI_DIGEST_INIT_UNSUPPORTED;
}

// The incremental digest lives under handle I; the other handle belongs to
// other generations.
int32_t CRF_OESAPIPlugin::DigestInit(int32_t /*session*/, const unsigned char* method,
                                     int method_length, int32_t* handle_i, int32_t* /*handle*/) {
  // Accepts turns OESAPI_NOTHING_TO_REPORT into 0, where ReturnsAs in most other operations gives
  // OES_NOTHING_TO_REPORT. The provider writes the new handle straight into handle_i, which the
  // caller must pass to DigestUpdate and DigestFinal.
  return ProviderCall(CallContext(), "OESAPIDegistInit")
      .Missing("OESAPI_Degist_Init is NULL")
      .ErrorName("OESAPIDegist_Init")
      .Accepts({OESAPI_NOTHING_TO_REPORT})
      .Once(exports_.OESAPI_Digest_Init, Bytes(method, method_length), handle_i);
}

int32_t CRF_OESAPIPlugin::DigestUpdate(int32_t /*session*/, int32_t handle_i, int32_t /*handle*/,
                                       const unsigned char* data, int length) {
  // Called once for each piece of data, in order, and writes no traces however many pieces there
  // are.
  return ProviderCall(CallContext(), "OESAPIDegist_Update")
      .Missing("OESAPI_Degist_Update is NULL")
      .Traces(kNoTraces)
      .Accepts({OESAPI_NOTHING_TO_REPORT})
      .Once(exports_.OES_Digest_Update, handle_i, Bytes(data, length));
}

int32_t CRF_OESAPIPlugin::DigestFinal(int32_t /*session*/, int32_t handle_i, int32_t /*handle*/,
                                      OwnedBuffer* digest, int* digest_length) {
  // Query may call the export twice on one handle, first for the length, so the handle has to
  // survive the first call. Unlike the start and update steps, this one treats
  // OESAPI_NOTHING_TO_REPORT as a failure.
  return ProviderCall(CallContext(), "OESAPIDegist_Final")
      .Missing("OESAPI_Degist_Final is NULL")
      .Query(exports_.OES_Digest_Final, handle_i, Out(digest, digest_length));
}

// ---- Verification and signature contents ----

int32_t CRF_OESAPIPlugin::Verify(int32_t /*session*/, VerifyRequest& request) {
  // A verification has no output to size, hence a single call. SealData and SignMethod of the
  // request are not passed on in this generation.
  if (ProviderLayout() == Layout::kDated) {
    return LayoutCall("OES_Verify", "Verify")
        .Once(exports_.OESAPI_Verify_Dated, In(request.SignatureValue), In(request.DocProperty),
              In(request.DigestData), In(request.SignTime), OnlineFlag(request.VerifyOnline));
  }
  Log(2, "OESAPI_Verify without OESAPI_GetSignDateTime");
  return LayoutCall("OESAPI_VerifyNew", "Verify")
      .Once(exports_.OESAPI_Verify_Plain, In(request.SignatureValue), In(request.DocProperty),
            In(request.DigestData), OnlineFlag(request.VerifyOnline));
}

int32_t CRF_OESAPIPlugin::VerifyBM(int32_t /*session*/, VerifyRequest& request) {
  if (ProviderLayout() == Layout::kDated) {
    // Error lines say "Verify" for this operation too, so only the trace labels tell it from
    // Verify.
    return LayoutCall("OES_Verify_BM", "Verify")
        .Once(exports_.OESAPI_Verify_BM_Dated, In(request.SignatureValue), In(request.DocProperty),
              In(request.DigestData), In(request.SignTime), InOrAbsent(request.ExtraParam1),
              InOrAbsent(request.ExtraParam2), InOrAbsent(request.ExtraParam3),
              OnlineFlag(request.VerifyOnline));
  }
  Log(2, "OESAPI_Verify without OESAPI_GetSignDateTime");
  return LayoutCall("OESAPI_VerifyNew_BM", "Verify")
      .Once(exports_.OESAPI_Verify_BM_Plain, In(request.SignatureValue), In(request.DocProperty),
            In(request.DigestData), InOrAbsent(request.ExtraParam1),
            InOrAbsent(request.ExtraParam2), InOrAbsent(request.ExtraParam3),
            OnlineFlag(request.VerifyOnline));
}

int32_t CRF_OESAPIPlugin::VerifySignatureInFile(int32_t a, int32_t b, int32_t c, int32_t d) {
  // The four numbers are passed in the given order, with no check or conversion.
  return ProviderCall(CallContext(), "OES_VerifySignatureInFile")
      .Missing("OES_VerifySignatureInFile is NULL")
      .ErrorName("VerifySignatureInFile")
      .ReturnsAs(OESAPI_NOTHING_TO_REPORT, OES_NOTHING_TO_REPORT)
      .Once(exports_.OES_VerifySignatureInFile, a, b, c, d);
}

// Two values passed through; OESAPI_NOTHING_TO_REPORT goes back as it is.
int32_t CRF_OESAPIPlugin::SetOesEnv(int32_t a, int32_t b) {
  // The special code is not treated as a failure, so no error text is fetched for it although the
  // result is not 0.
  return ProviderCall(CallContext(), "OESAPI_SetOesEnv")
      .Missing("OESAPI_SetOesEnv is NULL")
      .Returns({OESAPI_NOTHING_TO_REPORT})
      .Once(exports_.OESAPI_SetOesEnv, a, b);
}

int32_t CRF_OESAPIPlugin::GetSignImage(int32_t /*session*/, const unsigned char* signature,
                                       int signature_length, const unsigned char* /*render_params*/,
                                       int /*render_params_length*/, int32_t /*render_flag*/,
                                       OwnedBuffer* image, int* image_length, OwnedBuffer* type,
                                       int* type_length, int32_t* width, int32_t* height) {
  // The image reaches the caller only on success; its type buffer is the
  // caller's from the start.
  OwnedBuffer received_image;
  int received_length = 0;
  // On failure the caller's image and length stay as they were, but the type buffer may already
  // have been reset to null, because it is handed to the call directly.
  const int32_t result =
      ProviderCall(CallContext(), "OESAPI_GetSignImage")
          .Missing("OESAPI_GetSignImage is NULL")
          .Query(exports_.OESAPI_GetSignImage, Bytes(signature, signature_length),
                 Out(&received_image, &received_length), Out(type, type_length), width, height);
  if (result == 0) {
    *image = std::move(received_image);
    *image_length = received_length;
  }
  return result;
}

// The signature's own fields, then those of its seal from GetSealInfo, so
// one request fills both; the signature's fields stay when that one fails.
int32_t CRF_OESAPIPlugin::GetSignInfo(int32_t session, const std::string& signature,
                                      SignatureInfo* info) {
  const int32_t result =
      ProviderCall(CallContext(), "OES_GetSignInfo")
          .Missing("OES_GetSignInfo is NULL")
          .ReturnsAs(OESAPI_NOTHING_TO_REPORT, OES_NOTHING_TO_REPORT)
          .Query(exports_.OESAPI_GetSignInfo, In(signature), Out(&info->SignVersion),
                 Out(&info->SignTime), Out(&info->DigestValue), Out(&info->DocProperty),
                 Out(&info->SignCert), Out(&info->SignValue));
  // A provider with nothing to report about the signature also stops here, with
  // OES_NOTHING_TO_REPORT, and the seal is not asked for.
  if (result != 0) return result;
  // The result is now that of the seal part, so a nonzero value does not mean that info is empty.
  // SealID is passed by reference while the same field is an output of this call; that works
  // because GetSealInfo ignores the parameter.
  return GetSealInfo(session, signature, info->SealData, info->SealID, info);
}

// ---- Not offered by this generation ----
// GetSeal succeeds without touching its output; the other operations this
// generation lacks keep the shared "not supported" answer.

int32_t CRF_OESAPIPlugin::GetSeal(int32_t, const std::string&, std::string*) { return 0; }
