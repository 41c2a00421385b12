#include "handlers/handler_support.h"

#include <algorithm>
#include <limits>

#include "handlers/handlers.h"
#include "handlers/session_owners.h"
#include "registry/sign_wrapper.h"
#include "util/console.h"
#include "util/logging.h"
#include "util/number_text.h"
#include "util/text_utils.h"

// Atomic because calls running side by side read it; 0 leaves the check off.
std::atomic<int32_t> CheckUTF8{0};

namespace {

constexpr char kLinePrefix[] = "OES_XmlRpcEngine::";

// Error-priority log line of a finished text: the text is data, never a format.
void LogErrorText(const std::string& text) { LogError("%s", text.c_str()); }

}  // namespace

// Builds key and member pointer from one word, so the two cannot drift apart: INFO_FIELD(SealID)
// gives {"SealID", &SignatureInfo::SealID}.
#define INFO_FIELD(name) \
  { #name, &SignatureInfo::name }
// AddInfoFields adds the members in this order. The size must match the number of entries: a
// shorter list would still compile and leave null keys and null member pointers at the end.
const InfoField kSealInfoFields[16] = {
    INFO_FIELD(SealID),       INFO_FIELD(VenderID),         INFO_FIELD(Version),
    INFO_FIELD(ValidStart),   INFO_FIELD(ValidEnd),         INFO_FIELD(SealName),
    INFO_FIELD(SealType),     INFO_FIELD(SealSignCertList), INFO_FIELD(CreateDate),
    INFO_FIELD(SealSignCert), INFO_FIELD(SealSignMethod),   INFO_FIELD(SealSignature),
    INFO_FIELD(AuthCert),     INFO_FIELD(AuthDate),         INFO_FIELD(AuthSignMethod),
    INFO_FIELD(SealData),
};
const InfoField kSignatureInfoFields[7] = {
    INFO_FIELD(SignVersion), INFO_FIELD(SignMethod),  INFO_FIELD(SignValue), INFO_FIELD(SignTime),
    INFO_FIELD(DigestValue), INFO_FIELD(DocProperty), INFO_FIELD(SignCert),
};
#undef INFO_FIELD

std::string ReadText(const IRPCParams& request, std::string_view key) {
  const IRPCValue* value = request.GetMap(key);
  // The null test has to come before the copy, since building a std::string from a null pointer is
  // undefined.
  const char* text = value != nullptr ? value->GetString() : nullptr;
  return text != nullptr ? std::string(text) : std::string();
}

std::string ReadStream(const IRPCParams& request, std::string_view key) {
  // Copies the borrowed bytes, so the result may outlive the request.
  return std::string(ReadStreamBytes(request, key));
}

std::string_view ReadStreamBytes(const IRPCParams& request, std::string_view key) {
  const IRPCValue* value = request.GetMap(key);
  if (value == nullptr || !value->IsStream()) return {};
  int length = 0;
  const unsigned char* bytes = value->GetStream(&length);
  // Rules out a negative length before the cast below, where -1 would turn into the largest
  // size_t.
  if (bytes == nullptr || length <= 0) return {};
  return {reinterpret_cast<const char*>(bytes), static_cast<size_t>(length)};
}

int32_t ReadInt(const IRPCParams& request, std::string_view key) {
  const IRPCValue* value = request.GetMap(key);
  return value != nullptr ? value->GetInt() : 0;
}

bool ReadBool(const IRPCParams& request, std::string_view key) {
  const IRPCValue* value = request.GetMap(key);
  return value != nullptr && value->GetBool();
}

std::string ReadPositionalText(const IRPCParams& request, int index) {
  const IRPCValue* value = request.GetValue(index);
  const char* text = value != nullptr ? value->GetString() : nullptr;
  return text != nullptr ? std::string(text) : std::string();
}

int32_t ReadLoggedNumber(const IRPCParams& request, std::string_view key, const char* log_format) {
  const IRPCValue* value = request.GetMap(key);
  const char* text = value != nullptr ? value->GetString() : nullptr;
  if (text == nullptr) return 0;
  const int32_t number = ParseDecimal(text);
  // The cast makes the argument match %ld, as long is wider than int32_t on many platforms. With
  // "Session: %ld", the number 12 logs "Session: 12".
  LogErrorText(FormatString(log_format, static_cast<long>(number)));
  return number;
}

bool IsSuccessStatus(int32_t code) { return IsSuccessCode(code); }

std::string NoFindMessage(const std::string& oes_name) {
  return FormatString("No Find OESName: %s", oes_name.c_str());
}

void PrintMethodLine(std::string_view method, std::string_view suffix) {
  std::string line = kLinePrefix;
  line.append(method).append(suffix);
  PrintLine(line);
}

void LogIfNotUtf8(const std::string& text) {
  // The switch is tested first, so a text is not scanned while the check is off.
  if (CheckUTF8 != 0 && !IsValidUtf8(text)) {
    LogErrorText(FormatString("%s Is Not Valid UTF-8 String", text.c_str()));
  }
}

std::string CopyOwnedBuffer(const OwnedBuffer& buffer, int length) {
  if (buffer == nullptr || length <= 0) return {};
  return std::string(reinterpret_cast<const char*>(buffer.get()), static_cast<size_t>(length));
}

const unsigned char* BytesOrAbsent(const std::string& text) {
  // The pointer borrows from the text, which must stay alive and unchanged while the adapter uses
  // it.
  return text.empty() ? nullptr : Bytes(text);
}

const unsigned char* Bytes(std::string_view text) {
  // A default-made view, such as ReadStreamBytes returns for an absent stream, has null data; the
  // literal gives it a valid address that lasts for the whole program.
  if (text.data() == nullptr) text = "";
  return reinterpret_cast<const unsigned char*>(text.data());
}

int Length(std::string_view text) { return static_cast<int>(text.size()); }

HandlerCall::HandlerCall(const IRPCParams& request, IRPCParams& reply, const MethodRules& rules)
    : reply_(reply), rules_(rules), caller_user_(request.caller_user()) {
  if (rules_.line == MethodRules::Line::kPlain) PrintMethodLine(rules_.name);
  if (rules_.line == MethodRules::Line::kBegin) PrintMethodLine(rules_.name, "Begin");
  oes_name_ = ReadText(request, "OESName");
  switch (rules_.session) {
    case MethodRules::Session::kLogged:
      session_ = ReadLoggedNumber(request, "Session", "Session: %ld");
      break;
    case MethodRules::Session::kQuiet:
      session_ = ParseDecimal(ReadText(request, "Session"));
      break;
    case MethodRules::Session::kUnused:
      break;
  }
}

CRF_OESPlugin* HandlerCall::FindAdapter() {
  if (SignWrapper* registry = GlobalSignWrapper()) {
    lease_.emplace(*registry, oes_name_);
    GuardSession(lease_->adapter());
    return &lease_->adapter();
  }
  status_ = -1;
  message_ = NoFindMessage(oes_name_);
  if (rules_.log_missing_adapter) LogErrorText(message_);
  return nullptr;
}

// Under the lease: no other call to this provider can open or close a
// session between the check and the adapter call.
void HandlerCall::GuardSession(const CRF_OESPlugin& adapter) {
  const std::optional<SessionOwners::Refusal> refusal =
      ProcessSessionOwners().Check(adapter.OESName(), session_, caller_user_);
  if (!refusal.has_value()) return;
  // Never the number: only who owns it and who tried.
  LogWarn("[%s] %s: session of user %u used by user %u refused", adapter.OESName().c_str(),
          rules_.name, static_cast<unsigned>(refusal->owner), static_cast<unsigned>(*caller_user_));
  session_ = refusal->substitute;
}

void HandlerCall::TakeStatus(CRF_OESPlugin& adapter, int32_t code) {
  status_ = code;
  // The code is kept as it came, so 512 reaches the client as 512 with the message untouched. A
  // code such as 2 goes on to fetch the adapter's message, while the lease is still held.
  if (IsSuccessStatus(code)) return;
  message_ = adapter.GetErrMessage(code, rules_.error_function, session_);
  if (rules_.log_failure_message) LogSink(0, message_);
}

void HandlerCall::AddStatus() {
  reply_.AddKeyValueInt("StatusCode", status_);
  reply_.AddKeyValueString("StatusMsg", message_);
}

void HandlerCall::AddStream(std::string_view key, const std::string& bytes) {
  // The explicit length lets zero bytes inside the value through.
  reply_.AddKeyValueStream(key, bytes.data(), Length(bytes));
}

void HandlerCall::AddText(std::string_view key, const std::string& text) {
  reply_.AddKeyValueString(key, text);
}

void HandlerCall::AddInt(std::string_view key, int32_t value) { reply_.AddKeyValueInt(key, value); }

void HandlerCall::AddTextList(const std::vector<std::string>& items) {
  std::unique_ptr<ListParams> list = IRPCParams::CreateListParams();
  // The status starts at 0, which counts as success, so Run has to come first for a failure to
  // empty the list.
  if (Succeeded()) {
    for (const std::string& item : items) {
      PrintLine(item);
      LogIfNotUtf8(item);
      list->AddString(item.data(), Length(item));
    }
  }
  // Ownership passes to the reply; the list must not be touched afterwards.
  reply_.AddList(std::move(list));
}

void HandlerCall::AddSealImage(const SealImage& image) {
  AddStream("SealPictureData", image.SealPictureData);
  AddText("SealPictureType", image.SealPictureType);
  AddInt("SealPictureHeight", image.SealPictureHeight);
  AddInt("SealPictureWidth", image.SealPictureWidth);
}

void HandlerCall::AddInfoFields(const SignatureInfo& info, std::span<const InfoField> fields) {
  // The dot binds tighter than .*, so this reads info.*(field.field): the table entry picks which
  // string of info is sent.
  for (const InfoField& field : fields) AddStream(field.key, info.*field.field);
}
