#include "adapters/oesv2_family_plugin.h"

#include "library/provider_call.h"
#include "library/sign_library.h"
#include "util/image_info.h"

using namespace oes_call;

namespace {

// Keeps the length beside the pointer, so input with zero bytes inside is not cut short the way
// the c_str() arguments of RegisterDoc are.
InputText Bytes(const unsigned char* data, int length) { return {data, length}; }

// The image type named from the image's own bytes.
std::string ImageType(const std::string& image) {
  // The size goes along explicitly because image bytes may contain zeros and cannot be measured as
  // a C string.
  return GetImageInfo(reinterpret_cast<const unsigned char*>(image.data()),
                      static_cast<int>(image.size()));
}

}  // namespace

// The dialect is copied, so a flavour may pass a temporary. Its texts are copied as pointers only
// and must live as long as the adapter, which string literals do.
OESV2FamilyPlugin::OESV2FamilyPlugin(int32_t oes_version, const Dialect& dialect)
    : CRF_OESPlugin(oes_version), dialect_(dialect) {}

// Calls UnloadLibrary directly instead of the virtual Unload, since the flavour's part of the
// object is already gone here and an override in it would not be reached. After an explicit Unload
// this is the second call, so UnloadLibrary has to cope with having nothing left to do.
OESV2FamilyPlugin::~OESV2FamilyPlugin() { UnloadLibrary(); }

// ---- Loading ----

bool OESV2FamilyPlugin::Load(std::unique_ptr<SignLibrary> library) {
  // A repeated Load keeps the library and addresses already in place and reports success; the
  // library passed in is destroyed together with the parameter.
  if (library_) return true;
  // Once this succeeds library_ is set, so each later failure must call Unload before it returns.
  // Otherwise the check above would make the next Load answer true for a provider that was never
  // fully read.
  if (!TakeLibrary(std::move(library), {.begin_format = "Load strFileName = %s begin",
                                        .cannot_create = "Load failed,new CLibrary return NULL"})) {
    return false;
  }
  // Type and name are both derived from the same stem, so the signature cannot drift away from the
  // export looked up. The address stays in a local because nothing after Load needs it.
  const auto get_provider_info = reinterpret_cast<OES_TYPE_OF(OES_GetProviderInfo)>(
      library_->Resolve(OES_NAME_OF(OES_GetProviderInfo)));
  // This is the one export whose absence makes Load fail. Those in the flavour's list may be
  // missing; their address is then null and the operation concerned reports it when called.
  if (get_provider_info == nullptr) {
    // LastError has to be read before Unload, while library_ is still there to be asked.
    Log(0, "Load OES_GetProviderInfo failed:" + library_->LastError());
    Unload();
    return false;
  }
  if (!ReadProviderInfo(get_provider_info, {.label = "OES_GetProviderInfo",
                                            .error_name = "GetProviderInfo",
                                            .error_text_first = false,
                                            .end_traces_always = true,
                                            .check_name_length = false})) {
    Unload();
    return false;
  }
  Log(2, "OESName:" + OESName());
  // Runs after the last step that can fail. Filling exports_ earlier would leave addresses into a
  // library that the error paths above have unloaded.
  ResolveExports();
  Log(2, "Load success");
  return true;
}

// Leaves exports_ and logged_in_ as they are. The operations go by those addresses and not by
// library_, so none may be called after this.
void OESV2FamilyPlugin::Unload() { UnloadLibrary(); }

// ---- Login ----

int32_t OESV2FamilyPlugin::Login(const std::string& password, const std::string& /*user_name*/,
                                 int32_t /*session*/) {
  const int32_t result = ProviderCall(CallContext(), "OES_Login")
                             .Missing("OES_Login is NULL", dialect_.login_missing_level)
                             .Once(exports_.OES_Login, In(password));
  if (result == 0) logged_in_ = true;
  return result;
}

int32_t OESV2FamilyPlugin::Logout(int32_t /*session*/) {
  const int32_t result = ProviderCall(CallContext(), "OES_Logout")
                             .Missing("OES_Logout is NULL", dialect_.login_missing_level)
                             .OnlyOnSuccess(kEndTrace)
                             .FailureNote("OES_Logout failed", 1)
                             .Once(exports_.OES_Logout);
  if (result == 0) logged_in_ = false;
  return result;
}

std::string OESV2FamilyPlugin::GetErrMessage(int32_t code, const std::string& function_name,
                                             int32_t /*session*/) {
  return ProviderCall(CallContext(), "OES_GetErrMessage")
      .Missing(dialect_.error_text_missing)
      .ErrorMessage(code, function_name,
                    {.when_missing = "OES_GetErrMessage FunPtr Is NULL",
                     .when_empty = "OES_GetErrMessage Return Message Is Empty."},
                    exports_.OES_GetErrMessage, code, MessageOut());
}

// ---- Seals ----

int32_t OESV2FamilyPlugin::GetSealList(int32_t /*session*/, std::vector<std::string>* seals) {
  return ProviderCall(CallContext(), "OES_GetSealList")
      .Missing("OES_GetSealList is NULL")
      .ErrorNames("GetSealList", "OES_GetSealList")
      .Returns({OES_NOTHING_TO_REPORT})
      .Query(exports_.OES_GetSealList, Out(seals).Traced());
}

int32_t OESV2FamilyPlugin::GetSeal(int32_t /*session*/, const std::string& seal_id,
                                   std::string* seal) {
  return ProviderCall(CallContext(), "OES_GetSeal")
      .Missing("OES_GetSeal is NULL")
      .AfterBegin("sealID: " + seal_id)
      .ErrorName("GetSeal")
      .Returns({OES_NOTHING_TO_REPORT})
      .Query(exports_.OES_GetSeal, In(seal_id), Out(seal).Exact());
}

int32_t OESV2FamilyPlugin::GetSealInfo(int32_t /*session*/, const std::string& /*signature*/,
                                       const std::string& seal_data, const std::string& /*seal_id*/,
                                       SignatureInfo* info) {
  return ProviderCall(CallContext(), "OES_GetSealInfo")
      .Missing("OES_GetSealInfo is NULL")
      .ErrorName("GetSealInfo")
      .Returns({OES_NOTHING_TO_REPORT})
      .Query(exports_.OESV2_GetSealInfo, In(seal_data), Out(&info->SealID).Utf8Checked(),
             Out(&info->Version).Utf8Checked(), Out(&info->VenderID).Utf8Checked(),
             Out(&info->SealType).Utf8Checked(), Out(&info->SealName), Out(&info->SealSignCertList),
             Out(&info->ValidStart).Utf8Checked(), Out(&info->ValidEnd).Utf8Checked(),
             Out(&info->CreateDate).Utf8Checked(), Out(&info->SealSignCert),
             Out(&info->SealSignMethod).Utf8Checked());
}

int32_t OESV2FamilyPlugin::SealImageFromData(const std::string& seal_data, int32_t render_flag,
                                             SealImage* image, const std::string& missing) {
  int32_t width = 0;
  int32_t height = 0;
  const int32_t result = ProviderCall(CallContext(), "OES_GetSealImage")
                             .Missing(missing)
                             .ErrorName("GetSealImage")
                             .OnlyOnSuccess(kSecondEndTrace)
                             .Query(exports_.OESV2_GetSealImage, In(seal_data), render_flag,
                                    Out(&image->SealPictureData), &width, &height);
  if (result != 0) return result;
  image->SealPictureWidth = width;
  image->SealPictureHeight = height;
  image->SealPictureType = ImageType(image->SealPictureData);
  return 0;
}

// The type buffer is the adapter's own answer, so it is made only once the
// image has arrived.
int32_t OESV2FamilyPlugin::GetSealImage(int32_t /*session*/, const unsigned char* seal_data,
                                        int seal_data_length,
                                        const unsigned char* /*render_params*/,
                                        int /*render_params_length*/, int32_t render_flag,
                                        OwnedBuffer* image, int* image_length, OwnedBuffer* type,
                                        int* type_length, int32_t* width, int32_t* height) {
  const int32_t result = ProviderCall(CallContext(), "Core OES_GetSealImage")
                             .Missing("OES_GetSealImage is NULL")
                             .ErrorName("GetSealImage")
                             .Query(exports_.OESV2_GetSealImage, Bytes(seal_data, seal_data_length),
                                    render_flag, Out(image, image_length), width, height);
  if (result != 0) return result;
  HandOver(GetImageInfo(image->get(), *image_length), type, type_length);
  return 0;
}

// The image buffer holds exactly the image, without a zero byte after it.
int32_t OESV2FamilyPlugin::GetSignImage(int32_t /*session*/, const unsigned char* signature,
                                        int signature_length,
                                        const unsigned char* /*render_params*/,
                                        int /*render_params_length*/, int32_t render_flag,
                                        OwnedBuffer* image, int* image_length, OwnedBuffer* type,
                                        int* type_length, int32_t* width, int32_t* height) {
  const int32_t result = ProviderCall(CallContext(), "OES_GetSignImage")
                             .Missing("OES_GetSignImage is NULL")
                             .ErrorName("GetSignImage")
                             .Query(exports_.OESV2_GetSignImage, Bytes(signature, signature_length),
                                    render_flag, Out(image, image_length).Exact(), width, height);
  if (result != 0) return result;
  const std::string detected = GetImageInfo(image->get(), *image_length);
  Log(2, "OES_GetSignImage GetImageInfo\xef\xbc\x9a " + detected);
  HandOver(detected, type, type_length);
  return 0;
}

// ---- Signing and verification ----

int32_t OESV2FamilyPlugin::Sign(int32_t /*session*/, const SignRequest& request,
                                std::string* signature) {
  return ProviderCall(CallContext(), "OES_Sign")
      .Missing("OES_Sign is NULL")
      .AfterBegin("sealID Is " + request.SealID)
      .ErrorNames("OES_Sign", "Sign")
      .Returns({OES_NOTHING_TO_REPORT})
      .Query(exports_.OESV2_Sign, In(request.SealID), In(request.DocProperty),
             In(request.DigestData), In(request.SignMethod), In(request.SignTime), Out(signature));
}

int32_t OESV2FamilyPlugin::Verify(int32_t /*session*/, VerifyRequest& request) {
  return ProviderCall(CallContext(), "OES_Verify")
      .Missing("OES_Verify is NULL")
      .ErrorName(dialect_.verify_error_name)
      .Returns({OES_NOTHING_TO_REPORT})
      .Once(exports_.OESV2_Verify, InOrAbsent(request.SealData), In(request.DocProperty),
            In(request.DigestData), In(request.SignMethod), In(request.SignTime),
            In(request.SignatureValue), request.VerifyOnline ? 1 : 0);
}

int32_t OESV2FamilyPlugin::GetSignDateTime(int32_t /*session*/, std::string* date_time) {
  return ProviderCall(CallContext(), "OES_GetSignDateTime")
      .Missing("OES_GetSignDateTime is NULL")
      .Traces(dialect_.time_and_method_traces)
      .ErrorName("GetSignDateTime")
      .Returns({OES_NOTHING_TO_REPORT})
      .Query(exports_.OES_GetSignDateTime, Out(date_time));
}

int32_t OESV2FamilyPlugin::GetSignMethod(int32_t /*session*/, std::string* method) {
  return ProviderCall(CallContext(), "OES_GetSignMethod")
      .Missing("OES_GetSignMethod is NULL")
      .Traces(dialect_.time_and_method_traces)
      .ErrorName("GetSignMethod")
      .Returns({OES_NOTHING_TO_REPORT})
      .Query(exports_.OES_GetSignMethod, Out(method).Utf8Checked());
}

int32_t OESV2FamilyPlugin::GetDigestMethod(int32_t /*session*/, std::string* method) {
  return ProviderCall(CallContext(), "OES_GetDigestMethod")
      .Missing("OES_GetDigestMethod is NULL")
      .Traces(kAllTraces & ~kEndTrace)
      .ErrorName("GetDigestMethod")
      .Returns({OES_NOTHING_TO_REPORT})
      .Query(exports_.OES_GetDigestMethod, Out(method).Utf8Checked());
}

int32_t OESV2FamilyPlugin::CancelSeal(int32_t /*session*/, const unsigned char* signature,
                                      int length) {
  return ProviderCall(CallContext(), "OES_CancelSeal")
      .Missing("OES_CancelSeal NULL", 1)
      .Returns({OES_NOTHING_TO_REPORT})
      .Once(exports_.OES_CancelSeal, Bytes(signature, length));
}

// The texts go up to their first zero byte.
int32_t OESV2FamilyPlugin::RegisterDoc(int32_t /*session*/, const std::string& text1,
                                       const std::string& text2, const std::string& text3,
                                       const std::string& text4, const std::string& text5) {
  return ProviderCall(CallContext(), "OES_RegisterDoc")
      .Missing("OES_RegisterDoc is NULL")
      .Once(exports_.OES_RegisterDoc, text1.c_str(), text2.c_str(), text3.c_str(), text4.c_str(),
            text5.c_str());
}

ProviderCall OESV2FamilyPlugin::PrintCheckCall() {
  ProviderCall call(CallContext(), "OES_PrintCheck");
  call.Missing("OES_PrintCheck is NULL").FailsOnlyWhenNegative();
  return call;
}

// ---- Digests ----
// Of the two digest handles the family uses handle I alone.

int32_t OESV2FamilyPlugin::Digest(int32_t /*session*/, std::string_view data,
                                  const std::string& method, std::string* digest) {
  return ProviderCall(CallContext(), "OES_Digest")
      .Missing("OES_Digest is NULL")
      .Query(exports_.OES_Digest, In(data), In(method), Out(digest));
}

int32_t OESV2FamilyPlugin::DigestToBuffer(int32_t /*session*/, const unsigned char* data,
                                          int data_length, const unsigned char* method,
                                          int method_length, OwnedBuffer* digest,
                                          int* digest_length) {
  return ProviderCall(CallContext(), "OESDegist")
      .Missing("OES_Degist is NULL", dialect_.digest_missing_level)
      .TraceLevel(3)
      .Traces(kBeginTrace | kSecondBeginTrace)
      .Query(exports_.OES_Digest, Bytes(data, data_length), Bytes(method, method_length),
             Out(digest, digest_length));
}

ProviderCall OESV2FamilyPlugin::DigestInitCall() {
  ProviderCall call(CallContext(), "OESDegist_Init");
  call.Missing("OES_Digest_Init is NULL", dialect_.digest_missing_level);
  return call;
}

int32_t OESV2FamilyPlugin::DigestUpdate(int32_t /*session*/, int32_t handle_i, int32_t /*handle*/,
                                        const unsigned char* data, int length) {
  return ProviderCall(CallContext(), "OESDegist_Update")
      .Missing("OES_Degist_Update is NULL", dialect_.digest_missing_level)
      .Traces(kNoTraces)
      .Once(exports_.OES_Digest_Update, handle_i, Bytes(data, length));
}

int32_t OESV2FamilyPlugin::DigestFinal(int32_t /*session*/, int32_t handle_i, int32_t /*handle*/,
                                       OwnedBuffer* digest, int* digest_length) {
  return ProviderCall(CallContext(), "OESDegist_Final")
      .Missing("OES_Degist_Final is NULL", dialect_.digest_missing_level)
      .Query(exports_.OES_Digest_Final, handle_i, Out(digest, digest_length));
}
