// What the RPC handlers share, so that each handler only says what is its
// own: which members it reads and how, which adapter operation it calls with
// which arguments, and which reply members it adds and when.
//
// Shared here: the readings of request members, the standard-output line, the
// session number with its log line and its owner (handlers/session_owners.h),
// the adapter look-up with its "No Find OESName" status, the status pair
// (StatusCode, StatusMsg) and the lists of provider texts.
//
// A member a handler reads without testing its presence reads as the empty
// value of its reading (empty text or bytes, 0, false) when it is absent or of
// another kind: a request can never make the server fail.
//
// Threads: no state outside one call. Calls may run side by side (providers
// in host processes of their own): the adapter look-up holds the adapter,
// and the registry shared, until the call ends (registry/plugin_lease.h), so
// calls to one provider never overlap and a change to the registry waits
// for them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/adapter_records.h"
#include "adapters/crf_oes_plugin.h"
#include "adapters/error_question.h"
#include "registry/plugin_lease.h"
#include "rpc/rpc_library.h"

// ---- Readings of request members ----

// Text up to its first zero byte; "" when absent or not a text. Serves the
// readings "text" and "optional text" alike.
std::string ReadText(const IRPCParams& request, std::string_view key);
// Every byte of a stream, zero bytes included; empty when absent or not a stream.
std::string ReadStream(const IRPCParams& request, std::string_view key);
// The same bytes borrowed from the request, valid while it lives: for
// payloads (data to digest) that may run to tens of MiB and must not be
// copied once more.
std::string_view ReadStreamBytes(const IRPCParams& request, std::string_view key);
// The integer; 0 when absent or not an integer. Serves "integer" and
// "optional integer" alike.
int32_t ReadInt(const IRPCParams& request, std::string_view key);
// True for boolean true or a nonzero integer; false otherwise.
bool ReadBool(const IRPCParams& request, std::string_view key);
// The text of the positional member at `index`; "" when there is none.
std::string ReadPositionalText(const IRPCParams& request, int index);

// A member read as a number (a text holding decimal digits, such as Session or
// DigestHandle). When it is a text the number is logged as an error-priority
// line formatted with `log_format` (one %ld); otherwise it is 0 and nothing is
// logged.
int32_t ReadLoggedNumber(const IRPCParams& request, std::string_view key, const char* log_format);

// ---- Small rules shared by the handlers ----

// 0, 1 and 512 are the provider codes that count as success.
bool IsSuccessStatus(int32_t code);

// The status text of a provider name that has no adapter.
std::string NoFindMessage(const std::string& oes_name);

// Writes "OES_XmlRpcEngine::" + method + suffix as one standard-output line.
void PrintMethodLine(std::string_view method, std::string_view suffix = "");

// Logs "<text> Is Not Valid UTF-8 String" when the CheckUTF8 switch is on and
// the text is not UTF-8. The text is sent on either way.
void LogIfNotUtf8(const std::string& text);

// The bytes of a buffer an adapter handed over; empty when the buffer is
// absent, whatever the length says.
std::string CopyOwnedBuffer(const OwnedBuffer& buffer, int length);

// The bytes of `text` for an adapter operation that tells absent from empty:
// null for an empty text, so the adapter falls back to its defaults.
const unsigned char* BytesOrAbsent(const std::string& text);
// The bytes of `text` as the adapters take them (never null).
const unsigned char* Bytes(std::string_view text);
int Length(std::string_view text);

// ---- One call of a standard handler ----

// What varies between the standard handlers, besides their own members.
struct MethodRules {
  enum class Line { kPlain, kBegin, kNone };
  enum class Session { kLogged, kQuiet, kUnused };

  const char* name;
  // The standard-output line at the start: the method name, the method name
  // followed by "Begin", or none.
  Line line = Line::kPlain;
  // Whether the Session member is read, and whether its number is logged.
  Session session = Session::kLogged;
  // Whether a provider name without an adapter is logged besides being replied.
  bool log_missing_adapter = true;
  // Provider function name handed to GetErrMessage after a failing code.
  const char* error_function = "";
  // Whether the message of a failing code also goes to the log (level 0).
  bool log_failure_message = false;
};

// The fields of a SignatureInfo a reply carries, each under its own name.
struct InfoField {
  const char* key;
  std::string SignatureInfo::*field;
};

// The seal fields (GetSealInfo, and the first part of GetSignInfo).
extern const InfoField kSealInfoFields[16];
// The signature fields (GetRawSignInfo, and the second part of GetSignInfo).
extern const InfoField kSignatureInfoFields[7];

// The state of one call: provider name, session number, status code and
// message. Creating it writes the opening line, reads OESName and reads (and
// logs) Session as the rules say; the handler then reads its own members,
// calls Run with its adapter operation and adds the reply members.
//
// A session number that belongs to another user than the caller's
// (handlers/session_owners.h) is replaced, once the adapter is found, by a
// number no session of the provider holds, with a WARN line naming both
// users. The "Session: N" line shows the number as the caller sent it: it is
// the caller's own text, the same line any unknown number gives.
class HandlerCall {
 public:
  HandlerCall(const IRPCParams& request, IRPCParams& reply, const MethodRules& rules);

  HandlerCall(const HandlerCall&) = delete;
  HandlerCall& operator=(const HandlerCall&) = delete;

  const std::string& oes_name() const { return oes_name_; }
  int32_t session() const { return session_; }
  // Replaces the session number for the adapter call and GetErrMessage.
  void set_session(int32_t session) { session_ = session; }

  int32_t status() const { return status_; }
  const std::string& message() const { return message_; }
  void set_message(std::string message) { message_ = std::move(message); }
  // True after a success code; false after a failure or without an adapter.
  bool Succeeded() const { return IsSuccessStatus(status_); }

  // The adapter of the provider name, or null (no registry): then the status
  // is -1 and the message "No Find OESName: <name>" (logged unless the rules
  // say not). The call holds the adapter from here until it ends: another
  // call to the same provider waits meanwhile. From here on session() is
  // the number the adapter may be handed (see above).
  CRF_OESPlugin* FindAdapter();

  // Finds the adapter and, when there is one, calls `operation`(adapter),
  // which calls one adapter operation and returns its status code. A
  // failing code takes the adapter's message for it, a question stated
  // before the operation (adapters/error_question.h).
  template <typename Operation>
  void Run(Operation&& operation) {
    CRF_OESPlugin* adapter = FindAdapter();
    if (adapter == nullptr) return;
    const ErrorQuestion question(rules_.error_function, session_);
    TakeStatus(*adapter, operation(*adapter));
  }

  // ---- Reply members, in the order the handler adds them ----
  void AddStatus();  // StatusCode, then StatusMsg
  void AddStream(std::string_view key, const std::string& bytes);
  void AddText(std::string_view key, const std::string& text);  // ends at a zero byte
  void AddInt(std::string_view key, int32_t value);
  // One unnamed list of provider texts. After success each element is written
  // to standard output, checked for UTF-8 and added; otherwise the list is
  // empty. The list is added in every outcome.
  void AddTextList(const std::vector<std::string>& items);
  // SealPictureData, SealPictureType, SealPictureHeight, SealPictureWidth.
  void AddSealImage(const SealImage& image);
  void AddInfoFields(const SignatureInfo& info, std::span<const InfoField> fields);

 private:
  void TakeStatus(CRF_OESPlugin& adapter, int32_t code);
  // Replaces a session number that belongs to another user (see above).
  void GuardSession(const CRF_OESPlugin& adapter);

  IRPCParams& reply_;
  const MethodRules rules_;
  const std::optional<uint32_t> caller_user_;
  std::string oes_name_;
  int32_t session_ = 0;
  int32_t status_ = 0;
  std::string message_;
  std::optional<PluginLease> lease_;  // from FindAdapter on
};
