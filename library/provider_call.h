// The one place where an adapter calls a provider export. Every adapter
// operation follows the same pattern; ProviderCall performs it, so an
// operation states only its export, the arguments in order, its texts and
// levels, and the codes it tolerates:
//
//   - absent export: the operation's message at its level, then kNotSupported;
//     nothing else happens and no input is examined;
//   - Once(): one call framed by "<label> begin" and "<label> end" traces;
//   - Query(): the two-call size query. Every length starts at 0; the first
//     call gets absent buffers ("<label> first begin" / "first end") and a
//     nonzero result ends the operation. Each output then gets a zero-filled
//     buffer of length + 1 bytes for the second call ("second begin" /
//     "second end"), and on success receives exactly the returned length,
//     zero bytes included. Buffers are released before returning, except
//     those an operation hands to its caller;
//   - a failed call: the context's error text (an adapter's
//     GetErrMessage(result, error name, session)) writes the error line (its
//     text is discarded) unless the code is tolerated, and the provider's
//     result is returned unchanged.
//
// No buffer is made for a length beyond kMaxOutputLength (256 MiB): a first
// call reporting one ends the operation with kOutputTooLarge (whatever
// Unchecked() or a tolerated code would do) and the level 0 line "<label>
// reported the output length N, more than the 268435456 bytes accepted; the
// call failed", without a second call or a GetErrMessage call.
//
// The server never reads past a buffer it allocated: when the second call
// reports a length larger than the buffer it was given (or a negative one),
// the length is clamped to the buffer and the event logged at level 1, so a
// provider's bug cannot become a crash of the server.
//
// An OESV4 operation written with it (the adapter's .cc says
// `using namespace oes_call;`):
//
//   int32_t CRF_OESV4Plugin::GetCert(int32_t session, const std::string& cert_id,
//                                    std::string* cert) {
//     return ProviderCall(CallContext(), "OESV4_GetCertById", session)
//         .Missing("OESV4_GetCertById is NULL")
//         .Query(get_cert_by_id_, session, In(cert_id), Out(cert));
//   }
//
// Arguments of Once() and Query() are passed to the export in order; In(text)
// becomes (pointer, length) and Out(...) becomes (buffer, length address).
//
// Threads: a ProviderCall lives for one statement on the thread that runs the
// operation and borrows the provider's name and the outputs; nothing is
// shared.
#pragma once

#include <oes/oes_common.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/logging.h"

// A buffer the adapters hand to their callers, owned by the receiver.
using OwnedBuffer = std::unique_ptr<unsigned char[]>;

// What a provider call needs of whoever makes it: where its lines go (null:
// nowhere), the provider's name for them, and the provider's own text for an
// error code. An adapter gives its own (CRF_OESPlugin::CallContext); the
// registry's generation detection one without an error text.
struct ProviderCallContext {
  using ErrorText =
      std::function<std::string(int32_t code, const std::string& function_name, int32_t session)>;

  LogCallback log = nullptr;
  std::string_view provider_name;  // borrowed for the call's life
  // Writes the error line of a failed call; may be empty when the call makes
  // none (NoErrorCall, Unchecked).
  ErrorText error_text;
};

namespace oes_call {

class ProviderCall;

// Size of an output's buffer in the second call, from the length the first
// call reported.
enum class BufferSize {
  kLengthPlusOne,      // length + 1 zero bytes: the rule of the provider contract
  kExactLength,        // exactly length bytes
  kExactLengthOrNone,  // exactly length bytes, and an absent buffer when length is 0
};

// One (buffer, length address) pair of an export. Made by Out() inside the
// argument list of Once/Query, it lives until the end of that statement and
// never moves. An output whose second call had no buffer (kExactLengthOrNone
// with length 0) is never written.
class OutputSlot {
 public:
  OutputSlot(const OutputSlot&) = delete;
  OutputSlot& operator=(const OutputSlot&) = delete;
  virtual ~OutputSlot() = default;

  // What the export receives in the current call.
  unsigned char* buffer() const { return buffer_.get(); }
  int* length() const { return length_; }

 protected:
  OutputSlot() = default;
  explicit OutputSlot(int* length) : length_(length) {}

  // The returned bytes: exactly the (clamped) length.
  std::string Received() const;
  // The length the second call reported, before it was clamped.
  int reported_length() const { return reported_length_; }

  BufferSize size_rule_ = BufferSize::kLengthPlusOne;
  bool negative_length_line_ = true;  // a negative first-call length is logged
  bool clamp_line_ = true;            // a second-call length clamped to the buffer is logged
  int reported_length_ = 0;
  int own_length_ = 0;
  int* length_ = &own_length_;
  OwnedBuffer buffer_;
  size_t buffer_size_ = 0;

 private:
  friend class ProviderCall;

  void Start();
  void Allocate(const ProviderCall& call);
  void ClampLength(const ProviderCall& call);
  // The operation succeeded (or writes its outputs whatever the result):
  // hand the bytes to the caller's variable.
  virtual void Deliver(const ProviderCall& call) = 0;
  // The operation ended without success.
  virtual void Discard() {}
};

// Options every kind of output shares; each returns the output for chaining.
template <class Self>
class SizedSlot : public OutputSlot {
 public:
  // The second call's buffer holds exactly the length, no spare byte.
  Self& Exact() { return SizeRule(BufferSize::kExactLength); }
  // As Exact(), and no buffer at all when the length is 0.
  Self& ExactOrNone() { return SizeRule(BufferSize::kExactLengthOrNone); }
  // Uses `*length` as this output's length variable in both calls, so the
  // caller sees the final (clamped) length.
  Self& Length(int* length) {
    length_ = length;
    return static_cast<Self&>(*this);
  }

 protected:
  using OutputSlot::OutputSlot;

 private:
  Self& SizeRule(BufferSize rule) {
    size_rule_ = rule;
    return static_cast<Self&>(*this);
  }
};

// A text output: the caller's text is replaced by the returned bytes.
class TextSlot final : public SizedSlot<TextSlot> {
 public:
  explicit TextSlot(std::string* target) : target_(target) {}
  // The text is the buffer up to its first zero byte instead of exactly the
  // returned length.
  TextSlot& UpToZero();
  // An invalid UTF-8 text is reported at level 0 ("%s Is Not Valid UTF-8
  // String") after it is stored; it is stored all the same.
  TextSlot& Utf8Checked();

 private:
  void Deliver(const ProviderCall& call) override;

  std::string* target_;
  bool up_to_zero_ = false;
  bool utf8_checked_ = false;
};

// A raw buffer handed to the caller, who owns it afterwards. The byte after
// the data is zero. On any ending but success the caller's pointer is reset,
// so no buffer is left behind.
class BufferSlot final : public SizedSlot<BufferSlot> {
 public:
  // `length` is the caller's length variable, used by both calls.
  BufferSlot(OwnedBuffer* target, int* length) : SizedSlot(length), target_(target) {}

 private:
  void Deliver(const ProviderCall& call) override;
  void Discard() override;

  OwnedBuffer* target_;
};

// A list output: the items separated by zero bytes (empty items dropped) are
// appended to the caller's list in order. Each item that is not valid UTF-8
// is reported at level 0 and appended all the same.
class ListSlot final : public SizedSlot<ListSlot> {
 public:
  explicit ListSlot(std::vector<std::string>* target) : target_(target) {}
  // Frames the items with "sealList: [" and "]" and traces each item, all at
  // level 2 (an item's trace follows its UTF-8 report).
  ListSlot& Traced();
  // No UTF-8 test of the items.
  ListSlot& WithoutUtf8Check();

 private:
  void Deliver(const ProviderCall& call) override;

  std::vector<std::string>* target_;
  bool traced_ = false;
  bool utf8_checked_ = true;
};

// An output the caller does not read: it gets its buffer as any other, and
// as nothing is taken from it, its lengths are adjusted (a negative one taken
// as 0, one beyond the buffer clamped) without a line.
class UnreadSlot final : public SizedSlot<UnreadSlot> {
 public:
  UnreadSlot() {
    negative_length_line_ = false;
    clamp_line_ = false;
  }

 private:
  void Deliver(const ProviderCall&) override {}
};

// The message pair of an error-text export; see ProviderCall::ErrorMessage.
class MessageSlot final : public OutputSlot {
 private:
  void Deliver(const ProviderCall&) override {}
};

// An input text as (pointer, length in bytes).
struct InputText {
  const unsigned char* data;
  int length;
};

// Never an absent pointer: an empty view without one goes as an empty text.
inline InputText In(std::string_view text) {
  if (text.data() == nullptr) text = "";
  return {reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size())};
}
// As In(), but an empty text goes as an absent pointer with length 0.
inline InputText InOrAbsent(std::string_view text) {
  return text.empty() ? InputText{nullptr, 0} : In(text);
}

inline TextSlot Out(std::string* text) { return TextSlot(text); }
inline BufferSlot Out(OwnedBuffer* buffer, int* length) { return BufferSlot(buffer, length); }
inline ListSlot Out(std::vector<std::string>* list) { return ListSlot(list); }
inline UnreadSlot Unread() { return UnreadSlot(); }
inline MessageSlot MessageOut() { return MessageSlot(); }

// The level 0 line for an output length beyond kMaxOutputLength that the
// export `label` reported.
std::string OversizedOutputLine(std::string_view label, int length);
// The level 1 line for a second-call length (negative, or beyond the buffer
// of `buffer_size` bytes) that was clamped to the buffer.
std::string ClampedLengthLine(int length, size_t buffer_size);

// Traces that a call writes; an operation that omits some lists the rest.
// In Once() the first two are "<label> begin" and "<label> end".
enum Trace : unsigned {
  kNoTraces = 0,
  kBeginTrace = 1,        // "<label> begin" / "<label> first begin"
  kEndTrace = 2,          // "<label> end" / "<label> first end"
  kSecondBeginTrace = 4,  // "<label> second begin"
  kSecondEndTrace = 8,    // "<label> second end"
  kAllTraces = 15,
};

// Which call ended an operation that did not succeed.
enum class CallStage { kNone, kFirst, kSecond };

// Fixed texts of an error-text export.
struct ErrorTexts {
  std::string_view when_missing;  // returned when the export is absent
  std::string_view when_empty;    // returned when the provider has no text
};

class ProviderCall {
 public:
  // `label` names the call in the traces and, unless ErrorName says
  // otherwise, in the GetErrMessage call after a failure; `session` is the
  // session that GetErrMessage receives.
  ProviderCall(ProviderCallContext context, std::string label, int32_t session = 0);

  // ---- Texts and levels ----
  // Logged at `level` when the export is absent (no message by default).
  ProviderCall& Missing(std::string message, int level = 0);
  // Name given to GetErrMessage after a failure of either call, or after the
  // first and the second call separately.
  ProviderCall& ErrorName(std::string name);
  ProviderCall& ErrorNames(std::string after_first, std::string after_second);
  // GetErrMessage receives the value of `*session` at the time of the
  // failure (an export that writes the session).
  ProviderCall& ErrorSessionFrom(const int32_t* session);
  // Level of the traces and of the AfterBegin note (2 by default).
  ProviderCall& TraceLevel(int level);
  // The traces written (Trace bits; all by default).
  ProviderCall& Traces(unsigned traces);
  // These end traces (kEndTrace, kSecondEndTrace) are written only when the
  // call succeeded; by default they are written whatever the result.
  ProviderCall& OnlyOnSuccess(unsigned end_traces);
  // These traces also go to standard output, whether or not there is a log
  // callback.
  ProviderCall& Printed(unsigned traces);
  // A trace written right after the (first) begin trace, e.g. "sealID Is ...".
  ProviderCall& AfterBegin(std::string note);
  // Logged after a failed call, before the GetErrMessage call.
  ProviderCall& FailureNote(std::string note, int level);

  // ---- Tolerated codes ----
  // Handed back unchanged without an error line; the operation ends.
  ProviderCall& Returns(std::initializer_list<int32_t> codes);
  // `code` ends the operation without an error line, which returns `result`.
  ProviderCall& ReturnsAs(int32_t code, int32_t result);
  // Counted as success after either call; the operation then returns 0.
  ProviderCall& Accepts(std::initializer_list<int32_t> codes);
  // Only a negative code is a failure; positive codes are handed back.
  ProviderCall& FailsOnlyWhenNegative();
  // No GetErrMessage call after a failure; failed_stage() tells which call
  // failed, for operations that write their own failure lines.
  ProviderCall& NoErrorCall();
  // Both results are only handed back: the first is ignored, the outputs are
  // written whatever the second is, and there is no GetErrMessage call.
  ProviderCall& Unchecked();
  // Query() only: the second call's result is not examined; the outputs are
  // written whatever it is, and the operation returns 0.
  ProviderCall& SecondUnchecked();

  // ---- The calls ----
  // One call of `export_fn` with `args` (In() allowed, no outputs).
  template <class Fn, class... Args>
  int32_t Once(Fn export_fn, Args&&... args);

  // The two-call size query of `export_fn` with `args`, outputs as Out().
  template <class Fn, class... Args>
  int32_t Query(Fn export_fn, Args&&... args);

  // The message of `code` from an error-text export (GetErrMessage of the
  // adapters), `args` holding MessageOut() where the message pair goes:
  // absent export: the Missing message, then texts.when_missing. Otherwise a
  // first call (result ignored); length 0 (or a length beyond
  // kMaxOutputLength, logged as in Query) gives texts.when_empty, else a
  // second call (result ignored) gives exactly the returned bytes. An invalid
  // UTF-8 message is reported at level 0; then level 0 "Call OES plugin (%s)
  // fun (%s) error, ErrorCode(%d),ErrorMsg: %s" with the provider's name,
  // `function_name`, `code` and the message, which is returned.
  template <class Fn, class... Args>
  std::string ErrorMessage(int32_t code, const std::string& function_name, const ErrorTexts& texts,
                           Fn export_fn, Args&&... args);

  // Which call ended the last operation without success; kNone otherwise.
  CallStage failed_stage() const { return failed_stage_; }

  // Sends `text` followed by `more` to the context's log callback; builds
  // nothing when there is none.
  void Log(int level, std::string_view text, std::string_view more = {}) const;

 private:
  using Invoker = std::function<int32_t()>;
  enum class Outcome { kSuccess, kHandedBack, kFailure };

  int32_t ReportMissing() const;
  // True, after logging the first such output at level 0, when an output's
  // length exceeds kMaxOutputLength.
  bool ReportsOversizedOutput(std::span<OutputSlot* const> slots) const;
  int32_t RunOnce(const Invoker& invoke);
  int32_t RunQuery(const Invoker& invoke, std::span<OutputSlot* const> slots);
  std::string RunErrorMessage(int32_t code, const std::string& function_name,
                              const ErrorTexts& texts, const Invoker& invoke, OutputSlot& slot);
  Outcome Classify(int32_t result) const;
  // Ends an operation without success; returns its result.
  int32_t Finish(int32_t result, Outcome outcome, CallStage stage,
                 std::span<OutputSlot* const> slots);
  void TraceIf(unsigned trace, std::string_view suffix) const;
  void EndTrace(unsigned trace, std::string_view suffix, bool succeeded) const;

  template <class Fn, class... Args>
  static int32_t Invoke(Fn export_fn, Args&... args);
  template <class Arg>
  static auto Expand(Arg& arg);
  template <class... Args>
  static std::vector<OutputSlot*> CollectSlots(Args&... args);

  ProviderCallContext context_;
  std::string label_;
  int32_t session_;
  const int32_t* session_variable_ = nullptr;
  std::string missing_message_;
  int missing_level_ = 0;
  std::string error_name_first_;
  std::string error_name_second_;
  int trace_level_ = 2;
  unsigned traces_ = kAllTraces;
  unsigned success_only_traces_ = 0;
  unsigned printed_traces_ = 0;
  std::string after_begin_;
  std::string failure_note_;
  int failure_note_level_ = 0;
  std::vector<std::pair<int32_t, int32_t>> handed_back_;  // code, result returned
  std::vector<int32_t> accepted_;
  bool only_negative_fails_ = false;
  bool error_call_ = true;
  bool unchecked_ = false;
  bool second_unchecked_ = false;
  CallStage failed_stage_ = CallStage::kNone;
};

// ---- Template parts ----

template <class Arg>
auto ProviderCall::Expand(Arg& arg) {
  using Plain = std::remove_cv_t<Arg>;
  if constexpr (std::is_base_of_v<OutputSlot, Plain>) {
    return std::tuple<unsigned char*, int*>(arg.buffer(), arg.length());
  } else if constexpr (std::is_same_v<Plain, InputText>) {
    return std::tuple<const unsigned char*, int>(arg.data, arg.length);
  } else {
    return std::tuple<Plain>(arg);
  }
}

template <class Fn, class... Args>
int32_t ProviderCall::Invoke(Fn export_fn, Args&... args) {
  return std::apply(export_fn, std::tuple_cat(Expand(args)...));
}

template <class... Args>
std::vector<OutputSlot*> ProviderCall::CollectSlots(Args&... args) {
  std::vector<OutputSlot*> slots;
  auto add = [&slots](auto& arg) {
    if constexpr (std::is_base_of_v<OutputSlot,
                                    std::remove_cv_t<std::remove_reference_t<decltype(arg)>>>) {
      slots.push_back(&arg);
    }
  };
  (add(args), ...);
  return slots;
}

template <class Fn, class... Args>
int32_t ProviderCall::Once(Fn export_fn, Args&&... args) {
  static_assert(std::is_pointer_v<Fn>, "the export is a function address");
  static_assert(!(std::is_base_of_v<OutputSlot, std::remove_cvref_t<Args>> || ...),
                "outputs of variable length need Query()");
  if (export_fn == nullptr) return ReportMissing();
  return RunOnce([&] { return Invoke(export_fn, args...); });
}

template <class Fn, class... Args>
int32_t ProviderCall::Query(Fn export_fn, Args&&... args) {
  static_assert(std::is_pointer_v<Fn>, "the export is a function address");
  if (export_fn == nullptr) return ReportMissing();
  const std::vector<OutputSlot*> slots = CollectSlots(args...);
  return RunQuery([&] { return Invoke(export_fn, args...); }, slots);
}

template <class Fn, class... Args>
std::string ProviderCall::ErrorMessage(int32_t code, const std::string& function_name,
                                       const ErrorTexts& texts, Fn export_fn, Args&&... args) {
  static_assert(std::is_pointer_v<Fn>, "the export is a function address");
  static_assert((std::is_same_v<std::remove_cvref_t<Args>, MessageSlot> + ... + 0) == 1,
                "exactly one MessageOut() among the arguments");
  if (export_fn == nullptr) {
    ReportMissing();
    return std::string(texts.when_missing);
  }
  const std::vector<OutputSlot*> slots = CollectSlots(args...);
  return RunErrorMessage(
      code, function_name, texts, [&] { return Invoke(export_fn, args...); }, *slots.front());
}

}  // namespace oes_call
