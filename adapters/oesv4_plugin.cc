/*
 * Adapts a provider library of the OESV4 generation, loaded at run time, to the CRF_OESPlugin
 * interface. Load has to succeed first: it takes ownership of the library, reads the provider's
 * description and fills exports_ with function pointers looked up by name. The provider operations
 * then pass their arguments to one of those pointers through a ProviderCall chain, which also
 * carries the log name, the text for an absent export and the choice of traces. OpenSession yields
 * the session number that the session-based calls hand on, and a result of 0 means success. Apart
 * from library_ and exports_, the state changed here is logged_in_, which Login sets and Logout
 * clears.
 */
#include "adapters/oesv4_plugin.h"

#include <json/json.h>

#include "library/provider_call.h"
#include "library/sign_library.h"
#include "platform/local_clock.h"
#include "util/image_info.h"
#include "util/text_utils.h"

using namespace oes_call;

namespace {

// The one extended parameter the adapter knows how to answer during login.
constexpr const char* kUserNameParameter = "usr.UserName";

// {"<key>": value}, as the JSON library writes it in its default settings.
std::string OneMemberJson(const char* key, const Json::Value& value) {
  Json::Value object(Json::objectValue);
  object[key] = value;
  // The writer's default settings indent with a tab and break lines, so the key RenderFlag with
  // value 0 becomes an opening brace, an indented line with the member and a closing brace. Quotes
  // and backslashes in a string value, such as a user name, are escaped by the library, which
  // plain concatenation would not do.
  return Json::writeString(Json::StreamWriterBuilder(), object);
}

// Pairs pointer and length without looking at either, so a null pointer stays null. The image
// calls rely on this to pass on parameters that the caller did not give.
InputText Bytes(const unsigned char* data, int length) { return {data, length}; }

int OnlineFlag(bool verify_online) { return verify_online ? 1 : 0; }

}  // namespace

CRF_OESV4Plugin::CRF_OESV4Plugin() : CRF_OESPlugin(oes_version::kV4) {}

// Goes through the same helper as Unload, so a plugin destroyed while still loaded needs no
// separate Unload call.
CRF_OESV4Plugin::~CRF_OESV4Plugin() { UnloadLibrary(); }

// ---- Loading ----

bool CRF_OESV4Plugin::Load(std::unique_ptr<SignLibrary> library) {
  // A second Load keeps the library already held and reports success. The library passed in is
  // then not taken over and is destroyed together with the parameter.
  if (library_) return true;
  if (!TakeLibrary(std::move(library),
                   {.begin_format = "Load strFileName %s begin",
                    .cannot_create = "Load failed,new SIgnwrapper::signLibrary return NULL"})) {
    return false;
  }
  // This export is looked up on its own, ahead of the others, because it is the one whose absence
  // makes the load fail.
  const auto get_provider_info = reinterpret_cast<OESV4_GetProviderInfo_t>(
      library_->Resolve(OES_NAME_OF(OESV4_GetProviderInfo)));
  // The library is already held at this point. Without the Unload, library_ would stay set and the
  // next Load would return true at its first line although exports_ had never been filled.
  if (get_provider_info == nullptr) {
    Log(0, "Load OESV4_GetProviderInfo failed");
    Unload();
    return false;
  }
  // Runs before the remaining exports are resolved, so a provider whose description is rejected
  // never gets its functions into exports_. The failure path unloads for the same reason as the
  // one above.
  if (!ReadProviderInfo(get_provider_info, {.label = "OESV4_GetProviderInfo",
                                            .error_name = "OESV4_GetProviderInfo",
                                            .error_text_first = false,
                                            .end_traces_always = false,
                                            .check_name_length = true})) {
    Unload();
    return false;
  }

// Turns one stem into one assignment. For OESV4_Login it sets exports_.OESV4_Login to the result
// of Resolve, cast to the type that OES_TYPE_OF gives for that stem. The member, the type and the
// name all derive from the stem, so they must agree. The compiler cannot check the cast against
// the provider's real signature.
#define OESV4_RESOLVE_EXPORT(stem) \
  exports_.stem = reinterpret_cast<OES_TYPE_OF(stem)>(library_->Resolve(OES_NAME_OF(stem)));
  // The results are not checked here: a provider lacking some of these functions still loads, and
  // a null pointer is dealt with when the operation is called. A new operation needs its stem in
  // this list, or its pointer is never filled.
  OESV4_ADAPTER_EXPORTS(OESV4_RESOLVE_EXPORT)
#undef OESV4_RESOLVE_EXPORT

  Log(2, "Load success");
  return true;
}

void CRF_OESV4Plugin::Unload() { UnloadLibrary(); }

// ---- Sessions and login ----

int32_t CRF_OESV4Plugin::OpenSession(int32_t* session) {
  // The session number does not exist until the provider writes it, so the chain gets the output
  // pointer for error handling instead of a number in the constructor, as CloseSession has it.
  return ProviderCall(CallContext(), "OESV4_OpenSession")
      .Missing("OESV4_OpenSession NULL", 1)
      .ErrorSessionFrom(session)
      .Once(exports_.OESV4_OpenSession, session);
}

int32_t CRF_OESV4Plugin::CloseSession(int32_t session) {
  // Closing a session leaves logged_in_ as it is. A caller that wants the flag cleared has to call
  // Logout successfully.
  return ProviderCall(CallContext(), "OESV4_CloseSession", session)
      .Missing("OESV4_CloseSession NULL", 1)
      .Once(exports_.OESV4_CloseSession, session);
}

// Makes at most two attempts. If the first is answered with OESV4_LOGIN_NEEDS_PARAMETERS, the
// parameter names are fetched, the user name is supplied if it is what the provider asked for, and
// the login is tried once more. Any other answer to the first attempt is final.
int32_t CRF_OESV4Plugin::Login(const std::string& password, const std::string& user_name,
                               int32_t session) {
  // Both attempts share this chain and differ in two points: which traces they write and which
  // nonzero codes count as an expected answer. The lambda captures by reference and is used only
  // inside this call.
  const auto attempt = [&](unsigned traces, std::initializer_list<int32_t> handed_back) {
    return ProviderCall(CallContext(), "OESV4_Login", session)
        .Missing("OESV4_Login is NULL")
        .Traces(traces)
        .OnlyOnSuccess(kEndTrace)
        .FailureNote("OESV4_Login failed", 1)
        .Returns(handed_back)
        .Once(exports_.OESV4_Login, session, In(password));
  };
  // The needs-parameters code is listed as one to hand back, since here it is a step of the
  // exchange that the test below has to see.
  int32_t result = attempt(kBeginTrace | kEndTrace, {OESV4_LOGIN_NEEDS_PARAMETERS});
  if (result == OESV4_LOGIN_NEEDS_PARAMETERS) {
    // The provider wants more parameters; the user name is the only one the
    // adapter can give, and only when it is all the provider asks for.
    std::string names;
    // A failed lookup ends the login with the lookup's own status, not with the needs-parameters
    // code, and leaves logged_in_ unchanged.
    if (const int32_t status = GetParamNameList(session, &names); status != 0) return status;
    // The whole returned text is compared, so a list that holds usr.UserName along with another
    // name does not match. In that case nothing is set and the second attempt below still runs.
    if (names == kUserNameParameter) {
      // The value is a JSON object, not the bare name: for the user ann it has the single member
      // usr.UserName with the value "ann".
      const std::string value = OneMemberJson(kUserNameParameter, user_name);
      if (const int32_t status = SetExtendParam(session, names, value); status != 0) return status;
    }
    // The begin trace is left out because the first attempt wrote it, so the pair reads as one
    // login. No code is listed as expected any more: a second request for parameters comes back as
    // an ordinary nonzero result, and there is no further retry.
    result = attempt(kEndTrace, {});
  }
  // Set only on success and not reset on failure, so a failed login after a successful one leaves
  // the flag true. The flag is not kept per session.
  if (result == 0) logged_in_ = true;
  return result;
}

int32_t CRF_OESV4Plugin::Logout(int32_t session) {
  const int32_t result = ProviderCall(CallContext(), "OESV4_Logout", session)
                             .Missing("OESV4_Logout is NULL")
                             .OnlyOnSuccess(kEndTrace)
                             .FailureNote("OESV4_Logout failed", 1)
                             .Once(exports_.OESV4_Logout, session);
  // A failed logout keeps the flag, so the plugin goes on counting as logged in and the caller can
  // try again.
  if (result == 0) logged_in_ = false;
  return result;
}

int32_t CRF_OESV4Plugin::GetParamNameList(int32_t session, std::string* names) {
  // Calls that fill an Out() argument end in Query, while those without one end in Once. A new
  // operation should follow the same split.
  return ProviderCall(CallContext(), "OESV4_GetParamNameList", session)
      .Missing("OESV4_GetParamNameList is NULL")
      .Query(exports_.OESV4_GetParamNameList, session, Out(names));
}

int32_t CRF_OESV4Plugin::SetExtendParam(int32_t session, const std::string& name,
                                        const std::string& value) {
  // Name and value are passed on as given. Login builds the JSON form of the value itself, so any
  // other caller has to bring the value in the form the provider expects.
  return ProviderCall(CallContext(), "OESV4_SetExtendParam", session)
      .Missing("OESV4_SetExtendParam is NULL")
      .Traces(kNoTraces)
      .Once(exports_.OESV4_SetExtendParam, session, In(name), In(value));
}

std::string CRF_OESV4Plugin::GetErrMessage(int32_t code, const std::string& function_name,
                                           int32_t session) {
  // The result is text, not a status, so there is no code with which to report a problem. The two
  // fallback sentences let the caller tell a missing export from an empty message.
  return ProviderCall(CallContext(), "OESV4_GetErrMessage", session)
      .Missing("OESV4_GetErrMessage is NULL")
      .ErrorMessage(code, function_name,
                    {.when_missing = "OESV4_GetErrMessage FunPtr Is NULL",
                     .when_empty = "OESV4_GetErrMessage Return Message Is Empty."},
                    exports_.OESV4_GetErrMessage, session, code, MessageOut());
}

// ---- Seals ----

int32_t CRF_OESV4Plugin::GetSealList(int32_t session, std::vector<std::string>* seals) {
  return ProviderCall(CallContext(), "OESV4_GetSealList", session)
      .Missing("OESV4_GetSealList is NULL")
      .Query(exports_.OESV4_GetSealList, session, Out(seals).Traced());
}

int32_t CRF_OESV4Plugin::GetSealImageById(int32_t session, const std::string& seal_id,
                                          int32_t /*render_flag*/, SealImage* image) {
  // The sizes arrive in locals and are copied only when the result is 0, so a failed call leaves
  // the width and height already in the image structure untouched. The render flag has no
  // counterpart in this provider function and is ignored.
  int32_t width = 0;
  int32_t height = 0;
  const int32_t result = ProviderCall(CallContext(), "OESV4_GetSealImageById", session)
                             .Missing("OESV4_GetSealImageById is NULL")
                             .AfterBegin("sealID is " + seal_id)
                             .Query(exports_.OESV4_GetSealImageById, session, In(seal_id),
                                    Out(&image->SealPictureData),
                                    Out(&image->SealPictureType).UpToZero(), &width, &height);
  if (result == 0) {
    image->SealPictureWidth = width;
    image->SealPictureHeight = height;
  }
  return result;
}

int32_t CRF_OESV4Plugin::GetSealImage(int32_t session, const unsigned char* seal_data,
                                      int seal_data_length, const unsigned char* render_params,
                                      int render_params_length, int32_t render_flag,
                                      OwnedBuffer* image, int* image_length, OwnedBuffer* type,
                                      int* type_length, int32_t* width, int32_t* height) {
  // Without parameters of the caller's own and with flag 0 the provider gets
  // {"RenderFlag": 0}; otherwise whatever the caller gave, absent included.
  std::string default_params;
  // The default text is declared outside the block below because params may still refer to it when
  // the provider is called.
  InputText params = Bytes(render_params, render_params_length);
  // The flag is used only in this test and is not passed on by itself. With null parameters and
  // flag 0 the provider gets the default JSON; with null parameters and flag 2 it gets the null
  // pointer and never learns of the 2. GetSignImage treats that second case differently.
  if (render_flag == 0 && render_params == nullptr) {
    default_params = OneMemberJson("RenderFlag", 0);
    params = In(default_params);
  }
  return ProviderCall(CallContext(), "OESV4_GetSealImage", session)
      .Missing("OESV4_GetSealImage is NULL")
      .Query(exports_.OESV4_GetSealImage, session, Bytes(seal_data, seal_data_length), params,
             Out(image, image_length), Out(type, type_length), width, height);
}

int32_t CRF_OESV4Plugin::GetSealInfo(int32_t session, const std::string& /*signature*/,
                                     const std::string& /*seal_data*/, const std::string& seal_id,
                                     SignatureInfo* info) {
  // The seal is found by its id alone; the signature and seal data arguments are ignored. The
  // outputs are matched by position, and here CreateDate comes before ValidStart and ValidEnd,
  // while GetSignInfo has it after them. The two lists must not be copied from one another, as the
  // compiler would not notice a swap of fields of the same type.
  const int32_t result =
      ProviderCall(CallContext(), "OESV4_GetSealInfoById", session)
          .Missing("OESV4_GetSealInfoById is NULL")
          .Query(exports_.OESV4_GetSealInfoById, session, In(seal_id),
                 Out(&info->Version).Utf8Checked(), Out(&info->VenderID).Utf8Checked(),
                 Out(&info->SealType).Utf8Checked(), Out(&info->SealName).Utf8Checked(),
                 Out(&info->SealSignCertList), Out(&info->CreateDate).Utf8Checked(),
                 Out(&info->ValidStart).Utf8Checked(), Out(&info->ValidEnd).Utf8Checked(),
                 Out(&info->SealSignCert), Out(&info->SealSignMethod).Utf8Checked(),
                 Out(&info->SealSignature));
  // The provider function has no output for the id, so it is filled in from the argument, and only
  // once the other fields are known to be valid.
  if (result == 0) info->SealID = seal_id;
  return result;
}

int32_t CRF_OESV4Plugin::CancelSeal(int32_t session, const unsigned char* signature, int length) {
  // OES_NOTHING_TO_REPORT is handed back as itself and is not turned into 0, so callers have to
  // expect it beside success and failure.
  return ProviderCall(CallContext(), "OESV4_CancelSeal", session)
      .Missing("OESV4_CancelSeal NULL")
      .Returns({OES_NOTHING_TO_REPORT})
      .Once(exports_.OESV4_CancelSeal, session, Bytes(signature, length));
}

// ---- Signing ----

int32_t CRF_OESV4Plugin::Sign(int32_t session, const SignRequest& request, std::string* signature) {
  return ProviderCall(CallContext(), "OESV4_Sign", session)
      .Missing("OESV4_Sign is NULL")
      .AfterBegin("sealID Is " + request.SealID)
      .Query(exports_.OESV4_Sign, session, In(request.SealID), In(request.DocProperty),
             In(request.DigestData), Out(signature));
}

int32_t CRF_OESV4Plugin::SignBM(int32_t session, const SignRequest& request,
                                std::string* signature) {
  // Takes the same first three inputs as Sign, followed by three extra parameters that may be
  // absent. VerifyBM passes its extras in the same way, between the digest and the signature.
  return ProviderCall(CallContext(), "OESV4_Sign_BM", session)
      .Missing("OESV4_Sign_BM is NULL")
      .AfterBegin("sealID Is " + request.SealID)
      .Query(exports_.OESV4_Sign_BM, session, In(request.SealID), In(request.DocProperty),
             In(request.DigestData), InOrAbsent(request.ExtraParam1),
             InOrAbsent(request.ExtraParam2), InOrAbsent(request.ExtraParam3), Out(signature));
}

int32_t CRF_OESV4Plugin::RawSign(int32_t session, const SignRequest& request,
                                 std::string* signature) {
  // Takes the same inputs in the same order as Sign but calls a separate export, and does not add
  // the seal id to the log.
  return ProviderCall(CallContext(), "OESV4_RawSign", session)
      .Missing("OESV4_RawSign is NULL")
      .Query(exports_.OESV4_RawSign, session, In(request.SealID), In(request.DocProperty),
             In(request.DigestData), Out(signature));
}

int32_t CRF_OESV4Plugin::SetSignState(int32_t session, const std::string& state) {
  return ProviderCall(CallContext(), "OESV4_SetSignState", session)
      .Missing("m_pDll_SetSignState is NULL")
      .Traces(kNoTraces)
      .Once(exports_.OESV4_SetSignState, session, In(state));
}

int32_t CRF_OESV4Plugin::GetSignDateTime(int32_t session, std::string* date_time) {
  // A missing export is no error here, unlike in the neighbouring calls: the local clock supplies
  // the time and the result is 0. The test has to come first, since the chain below is given no
  // text for a missing export. The caller cannot tell from the result whether the time is the
  // provider's or this machine's.
  if (exports_.OESV4_GetDateTime == nullptr) {
    Log(1, "OESV4_GetDateTime is NULL,but we suppose the oesapi is new without OES_GetDateTime");
    *date_time = platform::FormatLocalTime("%Y/%m/%d %H:%M:%S");
    return 0;
  }
  return ProviderCall(CallContext(), "OESV4_GetDateTime", session)
      .Query(exports_.OESV4_GetDateTime, session, Out(date_time));
}

int32_t CRF_OESV4Plugin::GetSignMethod(int32_t session, std::string* method) {
  // The mask removes just the end trace from the full set, so the other traces stay on.
  return ProviderCall(CallContext(), "OESV4_GetSignMethod", session)
      .Missing("OESV4_GetSignMethod is NULL")
      .Traces(kAllTraces & ~kEndTrace)
      .Query(exports_.OESV4_GetSignMethod, session, Out(method));
}

int32_t CRF_OESV4Plugin::GetDigestMethod(int32_t session, std::string* method) {
  return ProviderCall(CallContext(), "OESV4_GetDigestMethod", session)
      .Missing("OESV4_GetDigestMethod is NULL")
      .Query(exports_.OESV4_GetDigestMethod, session, Out(method));
}

// ---- Digests ----

int32_t CRF_OESV4Plugin::Digest(int32_t session, std::string_view data, const std::string& method,
                                std::string* digest) {
  return ProviderCall(CallContext(), "OESV4_Digest", session)
      .Missing("OESV4_Digest is NULL")
      .Query(exports_.OESV4_Digest, session, In(data), In(method), Out(digest));
}

int32_t CRF_OESV4Plugin::DigestToBuffer(int32_t session, const unsigned char* data, int data_length,
                                        const unsigned char* method, int method_length,
                                        OwnedBuffer* digest, int* digest_length) {
  // Reaches the same export as Digest, but for callers that work with raw buffers, and with all
  // traces off. A change to the argument order of the export has to be made in both methods.
  return ProviderCall(CallContext(), "OESV4_Digest", session)
      .Missing("OESV4_Digest is NULL")
      .Traces(kNoTraces)
      .Query(exports_.OESV4_Digest, session, Bytes(data, data_length), Bytes(method, method_length),
             Out(digest, digest_length));
}

// Lets a caller choose between the stepwise digest and the one-shot Digest. A true result says
// nothing about the update and final exports, which is why those two methods still name their own
// text for a missing function.
bool CRF_OESV4Plugin::HasDigestInit() {
  // Only the first export of the family counts, as the provider promises.
  if (exports_.OESV4_Digest_Init != nullptr) {
    Log(2, "Dll_OESV4_Digest_InitType is TRUE");
    return true;
  }
  Log(1, "Dll_OESV4_Digest_InitType is NULL");
  return false;
}

// The handle I of the digest calls belongs to other generations; this one
// keeps a single handle.
int32_t CRF_OESV4Plugin::DigestInit(int32_t session, const unsigned char* method, int method_length,
                                    int32_t* /*handle_i*/, int32_t* handle) {
  // The first handle argument is left unwritten, so the caller must not read it afterwards. The
  // last one identifies the running digest and has to be given, with the same session, to
  // DigestUpdate for each piece of data and then to DigestFinal.
  return ProviderCall(CallContext(), "OESV4DegistInit", session)
      .Missing("OESV4_Digest_Init is NULL")
      .ErrorName("OESV4_Degist_Init")
      .Once(exports_.OESV4_Digest_Init, session, Bytes(method, method_length), handle);
}

int32_t CRF_OESV4Plugin::DigestUpdate(int32_t session, int32_t /*handle_i*/, int32_t handle,
                                      const unsigned char* data, int length) {
  return ProviderCall(CallContext(), "OESV4_Digest_Update", session)
      .Missing("OESV4_Digest_Update is NULL")
      .Traces(kNoTraces)
      .Once(exports_.OESV4_Digest_Update, session, handle, Bytes(data, length));
}

int32_t CRF_OESV4Plugin::DigestFinal(int32_t session, int32_t /*handle_i*/, int32_t handle,
                                     OwnedBuffer* digest, int* digest_length) {
  // The digest leaves through an owned buffer and a separate length. Being raw bytes, it may
  // contain zeros, so the length is what marks its end.
  return ProviderCall(CallContext(), "OESV4_Degist_Final", session)
      .Missing("OESV4_Digest_Final is NULL")
      .Query(exports_.OESV4_Digest_Final, session, handle, Out(digest, digest_length));
}

// ---- Verification and signature contents ----

int32_t CRF_OESV4Plugin::Verify(int32_t session, VerifyRequest& request) {
  // The digest goes before the signature. Both are byte texts of the same type, so exchanging them
  // would compile and show up only as failed verifications.
  return ProviderCall(CallContext(), "OESV4_Verify", session)
      .Missing("OESV4_Verify is NULL")
      .Once(exports_.OESV4_Verify, session, In(request.DigestData), In(request.SignatureValue),
            OnlineFlag(request.VerifyOnline));
}

int32_t CRF_OESV4Plugin::VerifyBM(int32_t session, VerifyRequest& request) {
  // The three extras stand between digest and signature, so this argument list is not that of
  // Verify with something added at the end.
  return ProviderCall(CallContext(), "OESV4_Verify_BM", session)
      .Missing("OESV4_Verify_BM is NULL")
      .Once(exports_.OESV4_Verify_BM, session, In(request.DigestData),
            InOrAbsent(request.ExtraParam1), InOrAbsent(request.ExtraParam2),
            InOrAbsent(request.ExtraParam3), In(request.SignatureValue),
            OnlineFlag(request.VerifyOnline));
}

int32_t CRF_OESV4Plugin::VerifySignatureInFile(int32_t a, int32_t b, int32_t c, int32_t d) {
  // Works without a session, so none is given to the chain. The four numbers are passed on in
  // order and unexamined.
  return ProviderCall(CallContext(), "OES_VerifySignatureInFile")
      .Missing("OES_VerifySignatureInFile is NULL")
      .ErrorName("VerifySignatureInFile")
      .Once(exports_.OES_VerifySignatureInFile, a, b, c, d);
}

int32_t CRF_OESV4Plugin::GetSignImage(int32_t session, const unsigned char* signature,
                                      int signature_length, const unsigned char* render_params,
                                      int render_params_length, int32_t render_flag,
                                      OwnedBuffer* image, int* image_length, OwnedBuffer* type,
                                      int* type_length, int32_t* width, int32_t* height) {
  // Without parameters of the caller's own the provider gets
  // {"RenderFlag": <flag>}, whatever the flag.
  std::string default_params;
  InputText params = Bytes(render_params, render_params_length);
  // Only the pointer decides. With null parameters and flag 2 the provider gets RenderFlag 2,
  // where GetSealImage would pass null. If the caller does give parameters, the flag is ignored
  // and any flag needed must be inside them.
  if (render_params == nullptr) {
    default_params = OneMemberJson("RenderFlag", render_flag);
    params = In(default_params);
  }
  // The image reaches the caller only on success; its type buffer is the
  // caller's from the start.
  OwnedBuffer received_image;
  int received_length = 0;
  const int32_t result =
      ProviderCall(CallContext(), "OESV4_GetSignImage", session)
          .Missing("OESV4_GetSignImage is NULL")
          .Query(exports_.OESV4_GetSignImage, session, Bytes(signature, signature_length), params,
                 Out(&received_image, &received_length), Out(type, type_length), width, height);
  // On failure the caller's image and image length are still as they were. Type, width and height
  // were offered to the provider directly, so the caller should not rely on them after a nonzero
  // result.
  if (result != 0) return result;
  *image = std::move(received_image);
  *image_length = received_length;
  // The order of the tests matters: the first byte is read only after the length and the pointer
  // show that there is one. A type of "png" with length 3 returns here, while a length of 0, a
  // null buffer or a buffer starting with a zero byte goes on to the detection.
  if (*type_length != 0 && *type && (*type)[0] != 0) return 0;

  // The provider named no type: tell it from the image bytes.
  Log(1, "OESV4_GetSignImage SignImageType Is Empty");
  // Reads the image through the caller's pointer because the local buffer was emptied by the move
  // above.
  const std::string detected = GetImageInfo(image->get(), *image_length);
  LogFormat(2, "OESV4_GetSignImage SignImageType Is: %s", detected.c_str());
  // Replaces the unusable type along with its length. The result stays 0 whatever the detection
  // found, since the image itself was delivered.
  HandOver(detected, type, type_length);
  return 0;
}

int32_t CRF_OESV4Plugin::GetSignInfo(int32_t session, const std::string& signature,
                                     SignatureInfo* info) {
  // Here the seal id comes from the provider, whereas GetSealInfo copies it from its argument. The
  // long output list is matched purely by position, so a field added or moved has to follow the
  // provider's signature exactly.
  return ProviderCall(CallContext(), "OESV4_GetSignInfo", session)
      .Missing("OESV4_GetSignInfo is NULL")
      .Query(exports_.OESV4_GetSignInfo, session, In(signature), Out(&info->SignVersion),
             Out(&info->SealID), Out(&info->Version), Out(&info->VenderID), Out(&info->SealType),
             Out(&info->SealName), Out(&info->SealSignCertList), Out(&info->ValidStart),
             Out(&info->ValidEnd), Out(&info->CreateDate), Out(&info->SealSignCert),
             Out(&info->SealSignMethod), Out(&info->SealSignature), Out(&info->SignTime),
             Out(&info->DigestValue), Out(&info->DocProperty), Out(&info->SignCert),
             Out(&info->SignMethod), Out(&info->SignValue));
}

int32_t CRF_OESV4Plugin::GetRawSignInfo(int32_t session, const std::string& sign_value,
                                        SignatureInfo* info) {
  // Fills only the fields about the signature itself. The seal fields of the structure are not
  // touched, so a structure reused from an earlier call still holds the old seal.
  return ProviderCall(CallContext(), "OESV4_GetRawSignInfo", session)
      .Missing("OESV4_GetRawSignInfo is NULL")
      .Query(exports_.OESV4_GetRawSignInfo, session, In(sign_value),
             Out(&info->SignVersion).Utf8Checked(), Out(&info->SignTime).Utf8Checked(),
             Out(&info->DigestValue), Out(&info->DocProperty), Out(&info->SignCert),
             Out(&info->SignMethod).Utf8Checked(), Out(&info->SignValue));
}

// ---- Certificates ----

int32_t CRF_OESV4Plugin::GetCertList(int32_t session, std::vector<std::string>* certs) {
  return ProviderCall(CallContext(), "OESV4_GetCertList", session)
      .Missing("OESV4_GetCertList is NULL")
      .Query(exports_.OESV4_GetCertList, session, Out(certs));
}

int32_t CRF_OESV4Plugin::GetCert(int32_t session, const std::string& cert_id, std::string* cert) {
  return ProviderCall(CallContext(), "OESV4_GetCertById", session)
      .Missing("OESV4_GetCertById is NULL")
      .Query(exports_.OESV4_GetCertById, session, In(cert_id), Out(cert));
}

// Both checks deliver their outputs whatever the provider answers and hand
// its second answer back as it is, without an error line.
int32_t CRF_OESV4Plugin::VerifyCertChains(int32_t session, const std::string& sign_cert,
                                          const std::string& sign_time, bool verify_online,
                                          std::string* auth_cert) {
  // Because the certificate is delivered after a negative answer too, having one does not mean
  // that the chain is valid; only the result tells. The output stands before the online flag in
  // the provider's argument order.
  return ProviderCall(CallContext(), "OESV4_VerifyCertChains", session)
      .Missing("OESV4_VerifyCertChains is NULL")
      .Unchecked()
      .Query(exports_.OESV4_VerifyCertChains, session, InOrAbsent(sign_cert), InOrAbsent(sign_time),
             Out(auth_cert).Exact(), OnlineFlag(verify_online));
}

int32_t CRF_OESV4Plugin::VerifyCertCRL(int32_t session, const std::string& sign_cert,
                                       const std::string& sign_time, std::string* auth_cert,
                                       std::string* last_update, std::string* next_update) {
  // There is no online flag in this call. As with the chain check, filled outputs are no sign of
  // success, and the caller has to look at the result first.
  return ProviderCall(CallContext(), "OESV4_VerifyCertCRL", session)
      .Missing("OESV4_VerifyCertCRL is NULL")
      .Unchecked()
      .Query(exports_.OESV4_VerifyCertCRL, session, InOrAbsent(sign_cert), InOrAbsent(sign_time),
             Out(auth_cert).ExactOrNone(), Out(last_update).ExactOrNone(),
             Out(next_update).ExactOrNone());
}

// ---- Time stamps ----

int32_t CRF_OESV4Plugin::GetTimeStamp(int32_t session, const std::string& digest,
                                      std::string* time_stamp) {
  return ProviderCall(CallContext(), "OESV4_GetTimeStamp", session)
      .Missing("OESV4_GetTimeStamp is NULL")
      .Query(exports_.OESV4_GetTimeStamp, session, In(digest), Out(time_stamp));
}

int32_t CRF_OESV4Plugin::GetTimeStampInfo(int32_t session, const std::string& time_stamp,
                                          std::string* digest, std::string* sign_time,
                                          std::string* sign_cert) {
  // The three outputs are all strings and are matched by position as digest, time and certificate,
  // so a mix-up would not be caught at compile time.
  return ProviderCall(CallContext(), "OESV4_GetTimeStampInfo", session)
      .Missing("OESV4_GetTimeStampInfo is NULL")
      .Query(exports_.OESV4_GetTimeStampInfo, session, In(time_stamp), Out(digest), Out(sign_time),
             Out(sign_cert));
}

int32_t CRF_OESV4Plugin::VerifyTimeStamp(int32_t session, const std::string& digest,
                                         const std::string& time_stamp) {
  // Has no output besides the result, which is why it ends in Once. The digest comes first and the
  // time stamp second.
  return ProviderCall(CallContext(), "OESV4_VerifyTimeStamp", session)
      .Missing("OESV4_VerifyTimeStamp is NULL")
      .Once(exports_.OESV4_VerifyTimeStamp, session, In(digest), In(time_stamp));
}

// ---- Not offered by this generation ----
// GetSeal succeeds without touching its output; the other operations this
// generation lacks keep the shared "not supported" answer.

int32_t CRF_OESV4Plugin::GetSeal(int32_t, const std::string&, std::string*) { return 0; }
