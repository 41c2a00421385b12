#include "adapters/crf_oes_plugin.h"

#include <array>
#include <cstdarg>
#include <cstring>

#include "util/config_reader.h"
#include "util/parallel_calls.h"
#include "util/text_utils.h"

namespace {

// Export names of the numbered capability table: the OESV4 name and the name
// every other generation uses. Row 17 stands for the digest family below.
struct FunctionNames {
  const char* v4;
  const char* other;
};

// A row's position is the index passed to CheckFunctions, and kDigestFamilyIndex and
// kPreferredExports refer to rows by position too, so inserting or reordering rows changes what
// existing indexes mean. The null names of row 17 must never reach the std::string there; the
// digest branch returns first.
constexpr std::array<FunctionNames, 33> kFunctionTable = {{
    {"OESV4_GetSealList", "OES_GetSealList"},
    {"OES_GetUserSealList", "OES_GetUserSealList"},
    {"OES_GetSeal", "OES_GetSeal"},
    {"OESV4_GetSealImageById", "OES_GetSealImage"},
    {"OESV4_GetSealInfoById", "OES_GetSealInfo"},
    {"OESV4_GetSignImage", "OES_GetSignImage"},
    {"OESV4_GetSignInfo", "OES_GetSignInfo"},
    {"OESV4_Sign", "OES_Sign"},
    {"OESV4_SetSignState", "OES_SetSignState"},
    {"OESV4_Sign_BM", "OES_Sign_BM"},
    {"OESV4_Verify_BM", "OES_Verify_BM"},
    {"OESV4_Verify", "OES_Verify"},
    {"OES_VerifySignatureInFile", "OES_VerifySignatureInFile"},
    {"OESV4_GetDateTime", "OES_GetSignDateTime"},
    {"OESV4_GetSignMethod", "OES_GetSignMethod"},
    {"OESV4_GetDigestMethod", "OES_GetDigestMethod"},
    {"OESV4_Digest", "OES_Digest"},
    {nullptr, nullptr},
    {"OES_PrintCheck", "OES_PrintCheck"},
    {"OES_RegisterDoc", "OES_RegisterDoc"},
    {"OESV4_Login", "OES_Login"},
    {"OESV4_Logout", "OES_Logout"},
    {"OESV4_CancelSeal", "OES_CancelSeal"},
    {"OESV4_GetCertList", "OES_GetCertList"},
    {"OESV4_GetCertById", "OES_GetSignCert"},
    {"OESV4_GetRawSignInfo", "OES_GetRawSignInfo"},
    {"OESV4_RawSign", "OES_RawSign"},
    {"OESV4_GetErrMessage", "OES_GetErrMessage"},
    {"OESV4_GetTimeStamp", "OES_GetTimeStamp"},
    {"OESV4_GetTimeStampInfo", "OES_GetTimeStampInfo"},
    {"OESV4_VerifyTimeStamp", "OES_VerifyTimeStamp"},
    {"OESV4_GetParamNameList", "OES_GetParamNameList"},
    {"OESV4_SetExtendParam", "OES_SetExtendParam"},
}};

// Incremental digesting needs all three exports.
constexpr int kDigestFamilyIndex = 17;
constexpr std::array<const char*, 3> kV4DigestFamily = {"OESV4_Digest_Init", "OESV4_Digest_Update",
                                                        "OESV4_Digest_Final"};
constexpr std::array<const char*, 3> kOtherDigestFamily = {"OES_Digest_Init", "OES_Digest_Update",
                                                           "OES_Digest_Final"};

// A newer export that, when present, answers a row for one generation before
// the table's own name is tried.
struct PreferredExport {
  int index;
  int32_t oes_version;
  const char* name;
};

// Index 3 under kV4 tries OESV4_GetSealImage before OESV4_GetSealImageById; index 4 under kGJB
// tries OES_GetSealInfoEx before OES_GetSealInfo. Other generations go straight to the table.
constexpr std::array<PreferredExport, 2> kPreferredExports = {{
    {3, oes_version::kV4, "OESV4_GetSealImage"},
    {4, oes_version::kGJB, "OES_GetSealInfoEx"},
}};

// Every operation an adapter does not override: nothing is read or written.
template <class Result, class... Unused>
Result Refuse(const Unused&...) {
  return NotSupported<Result>();
}

}  // namespace

// The argument list arrives with its parentheses and so completes the call: the CloseSession entry
// becomes int32_t CRF_OESPlugin::CloseSession(int32_t session) { return Refuse<int32_t>(session);
// }. Passing the arguments on also keeps the parameters from being reported as unused.
#define CRF_DEFINE_REFUSAL(owner, result, name, parameters, arguments) \
  result owner::name parameters { return Refuse<result> arguments; }
// The operation lists hand their macro four arguments, so these wrappers add the owning class as
// the fifth.
#define CRF_PLUGIN_WRAPPER_REFUSAL(...) CRF_DEFINE_REFUSAL(CRF_PluginWrapper, __VA_ARGS__)
#define CRF_OES_PLUGIN_REFUSAL(...) CRF_DEFINE_REFUSAL(CRF_OESPlugin, __VA_ARGS__)
CRF_PLUGIN_WRAPPER_OPERATIONS(CRF_PLUGIN_WRAPPER_REFUSAL)
CRF_OES_PLUGIN_OPERATIONS(CRF_OES_PLUGIN_REFUSAL)
#undef CRF_OES_PLUGIN_REFUSAL
#undef CRF_PLUGIN_WRAPPER_REFUSAL
#undef CRF_DEFINE_REFUSAL

bool CRF_OESPlugin::HasFunc(const std::string& name) {
  if (name.empty() || !LibraryPresent()) return false;
  std::string error;
  {
    MutexLock lock(resolve_mutex_);
    if (library_->Resolve(name.c_str()) != nullptr) return true;
    error = library_->LastError();
  }
  Log(1, error);
  return false;
}

bool CRF_OESPlugin::CheckFunctions(int index) {
  if (oes_version_ == oes_version::kNone) {
    Log(0, "OES Version is NULL");
    return false;
  }
  const bool v4 = oes_version_ == oes_version::kV4;
  if (index == kDigestFamilyIndex) {
    for (const char* name : v4 ? kV4DigestFamily : kOtherDigestFamily) {
      // Stops at the first missing export; later ones are neither looked up nor logged.
      if (!HasFunc(name)) return false;
    }
    return true;
  }
  for (const PreferredExport& preferred : kPreferredExports) {
    if (preferred.index != index || preferred.oes_version != oes_version_) continue;
    if (HasFunc(preferred.name)) return true;
    // Not final: the table's own name is still tried below.
    LogFormat(1, "Check Function[%s] Is NULL", preferred.name);
  }
  // Stays empty for an index outside the table, such as -1 or 33; the trace then shows empty
  // brackets and HasFunc answers false.
  std::string name;
  if (index >= 0 && index < static_cast<int>(kFunctionTable.size())) {
    name = v4 ? kFunctionTable[index].v4 : kFunctionTable[index].other;
  }
  LogFormat(1, "Check Function[%s]", name.c_str());
  return HasFunc(name);
}

ProviderCallContext CRF_OESPlugin::CallContext() {
  return {log_callback_, OESName(),
          [this](int32_t code, const std::string& function_name, int32_t session) {
            return GetErrMessage(code, function_name, session);
          }};
}

void CRF_OESPlugin::Log(int level, const std::string& text) const {
  if (log_callback_ != nullptr) log_callback_(level, text);
}

void CRF_OESPlugin::LogFormat(int level, const char* format, ...) const {
  if (log_callback_ == nullptr) return;
  va_list args;
  va_start(args, format);
  std::string text = FormatStringV(format, args);
  va_end(args);
  log_callback_(level, std::move(text));
}

// Both pointers must be valid. An empty text still yields a one-byte buffer with length 0, so a
// null buffer remains the sign of failure. The text's size must fit an int.
void CRF_OESPlugin::HandOver(const std::string& text, OwnedBuffer* buffer, int* length) {
  *buffer = std::make_unique<unsigned char[]>(text.size() + 1);  // zero-filled
  std::memcpy(buffer->get(), text.data(), text.size());
  *length = static_cast<int>(text.size());
}

bool CRF_OESPlugin::LibraryPresent() const {
  if (library_) return true;
  Log(0, kNoLibrary);
  return false;
}

void CRF_OESPlugin::UnloadLibrary() {
  // Makes a repeated call harmless, as when a destructor follows an explicit Unload.
  if (!library_) return;
  if (library_->Close()) {
    if (log_callback_ != nullptr) Log(2, "UnLoad oes success: " + OESName());
  } else {
    if (log_callback_ != nullptr) Log(0, "UnLoad oes failed: " + library_->LastError());
  }
  // The library is dropped even when closing failed, but only after its error text has been read.
  library_.reset();
}

bool CRF_OESPlugin::TakeLibrary(std::unique_ptr<SignLibrary> library, const LoadTexts& texts) {
  std::string path = OESPath();
  ReplaceAll(path, "\\", "/");
  LogFormat(2, texts.begin_format, path.c_str());

  if (!library) {
    Log(0, texts.cannot_create);
    return false;
  }
  library_ = std::move(library);

  const std::string ini_path = PluginIniBeside(path);
  texts_.description = ReadConfigValue(ini_path, "Description");
  texts_.website = ReadConfigValue(ini_path, "Website");
  return true;
}

bool CRF_OESPlugin::ReadProviderInfo(OES_GetProviderInfo_t get_provider_info,
                                     const ProviderInfoQuery& query) {
  using namespace oes_call;
  std::string name, company, version, extension;
  int name_length = 0;
  ProviderCall call(CallContext(), query.label);
  if (!query.end_traces_always) {
    call.OnlyOnSuccess(query.first_end_always ? kSecondEndTrace : kEndTrace | kSecondEndTrace);
  }
  const int32_t result =
      call.NoErrorCall().Query(get_provider_info, Out(&name).UpToZero().Length(&name_length),
                               Out(&company), Out(&version), Out(&extension));
  if (result != 0) {
    const bool first = call.failed_stage() == CallStage::kFirst;
    const std::string line =
        std::string("Load ") + query.label + (first ? " first failed" : " second failed");
    const bool text_first = first && query.error_text_first;
    if (!text_first) Log(0, line);
    // The error-text export is not resolved yet: this logs its absence.
    GetErrMessage(result, query.error_name, 0);
    if (text_first) Log(0, line);
    return false;
  }
  if (query.check_name_length && name.size() != static_cast<size_t>(name_length)) {
    Log(1, "OES ProviderName Length");
  }
  texts_.oes_name = std::move(name);
  texts_.company = std::move(company);
  texts_.provider_version = std::move(version);
  texts_.provider_extension = std::move(extension);
  return true;
}
