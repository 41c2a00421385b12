#include "library/provider_call.h"

#include <algorithm>
#include <cstring>

#include "util/console.h"
#include "util/text_utils.h"

namespace oes_call {

namespace {

constexpr std::string_view kNotUtf8 = " Is Not Valid UTF-8 String";

}  // namespace

// A string_view need not end in a zero byte, so the label is printed with an explicit length,
// which "%.*s" takes as an int.
std::string OversizedOutputLine(std::string_view label, int length) {
  return FormatString(
      "%.*s reported the output length %d, more than the %d bytes accepted; the "
      "call failed",
      static_cast<int>(label.size()), label.data(), length, kMaxOutputLength);
}

std::string ClampedLengthLine(int length, size_t buffer_size) {
  return FormatString("provider reported the length %d for a buffer of %zu bytes; clamped", length,
                      buffer_size);
}

// ---- Outputs ----

std::string OutputSlot::Received() const {
  // The buffer is absent under kExactLengthOrNone with length 0. Otherwise ClampLength must have
  // run since the last provider call, because a negative length would become a huge size_t here.
  if (!buffer_) return "";
  return std::string(reinterpret_cast<const char*>(buffer_.get()), static_cast<size_t>(*length_));
}

// Length() may have pointed length_ at the caller's own variable, so whatever value it held before
// the operation is overwritten with 0.
void OutputSlot::Start() {
  *length_ = 0;
  buffer_.reset();
  buffer_size_ = 0;
}

void OutputSlot::Allocate(const ProviderCall& call) {
  if (*length_ < 0) {
    if (negative_length_line_) {
      call.Log(1, FormatString("provider reported the length %d; taken as 0", *length_));
    }
    *length_ = 0;
  }
  const size_t length = static_cast<size_t>(*length_);
  if (size_rule_ == BufferSize::kExactLengthOrNone && length == 0) return;
  buffer_size_ = size_rule_ == BufferSize::kLengthPlusOne ? length + 1 : length;
  buffer_ = std::make_unique<unsigned char[]>(buffer_size_);  // zero-filled
}

void OutputSlot::ClampLength(const ProviderCall& call) {
  reported_length_ = *length_;
  if (*length_ >= 0 && static_cast<size_t>(*length_) <= buffer_size_) return;
  if (clamp_line_) call.Log(1, ClampedLengthLine(*length_, buffer_size_));
  *length_ = *length_ < 0 ? 0 : static_cast<int>(buffer_size_);
}

TextSlot& TextSlot::UpToZero() {
  up_to_zero_ = true;
  return *this;
}

TextSlot& TextSlot::Utf8Checked() {
  utf8_checked_ = true;
  return *this;
}

void TextSlot::Deliver(const ProviderCall& call) {
  if (up_to_zero_) {
    const auto* data = reinterpret_cast<const char*>(buffer_.get());
    // The reported length is ignored here. The search is bounded by the buffer size because an
    // Exact() buffer may hold no zero byte at all.
    target_->assign(data, strnlen(data, buffer_size_));
  } else {
    *target_ = Received();
  }
  if (utf8_checked_ && !IsValidUtf8(*target_)) call.Log(0, *target_, kNotUtf8);
}

void BufferSlot::Deliver(const ProviderCall&) {
  // The provider may have written past its reported length; the caller is
  // promised a zero right after the data.
  if (static_cast<size_t>(*length_) < buffer_size_) buffer_[*length_] = 0;
  *target_ = std::move(buffer_);
}

void BufferSlot::Discard() { target_->reset(); }

ListSlot& ListSlot::Traced() {
  traced_ = true;
  return *this;
}

ListSlot& ListSlot::WithoutUtf8Check() {
  utf8_checked_ = false;
  return *this;
}

void ListSlot::Deliver(const ProviderCall& call) {
  if (traced_) call.Log(2, "sealList: [");
  // An empty delimiter set splits at zero bytes and drops empty items.
  for (std::string& item : SplitString(Received(), "")) {
    // Both log lines need the item's text, so they must come before the move that empties it.
    if (utf8_checked_ && !IsValidUtf8(item)) call.Log(0, item, kNotUtf8);
    if (traced_) call.Log(2, item);
    target_->push_back(std::move(item));
  }
  if (traced_) call.Log(2, "]");
}

// ---- Settings ----

ProviderCall::ProviderCall(ProviderCallContext context, std::string label, int32_t session)
    : context_(std::move(context)),
      label_(std::move(label)),
      session_(session),
      error_name_first_(label_),
      error_name_second_(label_) {}

ProviderCall& ProviderCall::Missing(std::string message, int level) {
  missing_message_ = std::move(message);
  missing_level_ = level;
  return *this;
}

ProviderCall& ProviderCall::ErrorName(std::string name) {
  // Copy first, move second: the other order would leave the second name to be copied from a
  // moved-from string.
  error_name_first_ = name;
  error_name_second_ = std::move(name);
  return *this;
}

ProviderCall& ProviderCall::ErrorNames(std::string after_first, std::string after_second) {
  error_name_first_ = std::move(after_first);
  error_name_second_ = std::move(after_second);
  return *this;
}

// Only the address is kept and Finish reads through it, so the variable must outlive the call.
// When set, it takes precedence over the constructor's session.
ProviderCall& ProviderCall::ErrorSessionFrom(const int32_t* session) {
  session_variable_ = session;
  return *this;
}

ProviderCall& ProviderCall::TraceLevel(int level) {
  trace_level_ = level;
  return *this;
}

ProviderCall& ProviderCall::Traces(unsigned traces) {
  traces_ = traces;
  return *this;
}

ProviderCall& ProviderCall::OnlyOnSuccess(unsigned end_traces) {
  success_only_traces_ = end_traces;
  return *this;
}

ProviderCall& ProviderCall::Printed(unsigned traces) {
  printed_traces_ = traces;
  return *this;
}

ProviderCall& ProviderCall::AfterBegin(std::string note) {
  after_begin_ = std::move(note);
  return *this;
}

ProviderCall& ProviderCall::FailureNote(std::string note, int level) {
  failure_note_ = std::move(note);
  failure_note_level_ = level;
  return *this;
}

// Each code is paired with itself so that Returns and ReturnsAs share one list. Finish takes the
// first match: after ReturnsAs(5, 7), a later Returns({5}) still yields 7.
ProviderCall& ProviderCall::Returns(std::initializer_list<int32_t> codes) {
  for (int32_t code : codes) handed_back_.emplace_back(code, code);
  return *this;
}

ProviderCall& ProviderCall::ReturnsAs(int32_t code, int32_t result) {
  handed_back_.emplace_back(code, result);
  return *this;
}

ProviderCall& ProviderCall::Accepts(std::initializer_list<int32_t> codes) {
  accepted_.insert(accepted_.end(), codes.begin(), codes.end());
  return *this;
}

ProviderCall& ProviderCall::FailsOnlyWhenNegative() {
  only_negative_fails_ = true;
  return *this;
}

// Only the GetErrMessage call is dropped; a FailureNote is still logged.
ProviderCall& ProviderCall::NoErrorCall() {
  error_call_ = false;
  return *this;
}

ProviderCall& ProviderCall::Unchecked() {
  unchecked_ = true;
  error_call_ = false;
  return *this;
}

ProviderCall& ProviderCall::SecondUnchecked() {
  second_unchecked_ = true;
  return *this;
}

// ---- Running ----

void ProviderCall::Log(int level, std::string_view text, std::string_view more) const {
  const LogCallback callback = context_.log;
  if (callback == nullptr) return;
  std::string message;
  message.reserve(text.size() + more.size());
  message.append(text).append(more);
  callback(level, std::move(message));
}

void ProviderCall::TraceIf(unsigned trace, std::string_view suffix) const {
  if ((traces_ & trace) == 0) return;
  Log(trace_level_, label_, suffix);
  if ((printed_traces_ & trace) != 0) PrintLine(label_ + std::string(suffix));
}

// Both masks must agree. With OnlyOnSuccess(kEndTrace) a failed first call writes no end line, and
// a trace left out of traces_ stays silent even on success.
void ProviderCall::EndTrace(unsigned trace, std::string_view suffix, bool succeeded) const {
  if (succeeded || (success_only_traces_ & trace) == 0) TraceIf(trace, suffix);
}

bool ProviderCall::ReportsOversizedOutput(std::span<OutputSlot* const> slots) const {
  for (const OutputSlot* slot : slots) {
    if (*slot->length_ > kMaxOutputLength) {
      Log(0, OversizedOutputLine(label_, *slot->length_));
      return true;
    }
  }
  return false;
}

int32_t ProviderCall::ReportMissing() const {
  if (!missing_message_.empty()) Log(missing_level_, missing_message_);
  return kNotSupported;
}

// The order of the tests sets the precedence: a code that is both accepted and handed back counts
// as success. With FailsOnlyWhenNegative, an unlisted 5 is handed back while -5 is a failure.
ProviderCall::Outcome ProviderCall::Classify(int32_t result) const {
  if (result == 0 || std::find(accepted_.begin(), accepted_.end(), result) != accepted_.end()) {
    return Outcome::kSuccess;
  }
  for (const auto& [code, returned] : handed_back_) {
    if (code == result) return Outcome::kHandedBack;
  }
  if (only_negative_fails_ && result > 0) return Outcome::kHandedBack;
  return Outcome::kFailure;
}

int32_t ProviderCall::Finish(int32_t result, Outcome outcome, CallStage stage,
                             std::span<OutputSlot* const> slots) {
  failed_stage_ = stage;
  for (OutputSlot* slot : slots) slot->Discard();
  if (outcome == Outcome::kHandedBack) {
    for (const auto& [code, returned] : handed_back_) {
      if (code == result) return returned;
    }
    return result;
  }
  if (!failure_note_.empty()) Log(failure_note_level_, failure_note_);
  if (error_call_) {
    const int32_t session = session_variable_ != nullptr ? *session_variable_ : session_;
    context_.error_text(
        result, stage == CallStage::kSecond ? error_name_second_ : error_name_first_, session);
  }
  return result;
}

int32_t ProviderCall::RunOnce(const Invoker& invoke) {
  failed_stage_ = CallStage::kNone;
  TraceIf(kBeginTrace, " begin");
  if (!after_begin_.empty()) Log(trace_level_, after_begin_);
  const int32_t result = invoke();
  const Outcome outcome = Classify(result);
  EndTrace(kEndTrace, " end", outcome == Outcome::kSuccess);
  // An accepted nonzero code is reported as 0, so with Accepts({3}) the caller cannot tell 3 from
  // 0.
  if (outcome == Outcome::kSuccess) return 0;
  return Finish(result, outcome, CallStage::kFirst, {});
}

int32_t ProviderCall::RunQuery(const Invoker& invoke, std::span<OutputSlot* const> slots) {
  failed_stage_ = CallStage::kNone;
  for (OutputSlot* slot : slots) slot->Start();

  TraceIf(kBeginTrace, " first begin");
  if (!after_begin_.empty()) Log(trace_level_, after_begin_);
  int32_t result = invoke();
  const Outcome first = unchecked_ ? Outcome::kSuccess : Classify(result);
  EndTrace(kEndTrace, " first end", first == Outcome::kSuccess);
  if (first != Outcome::kSuccess) return Finish(result, first, CallStage::kFirst, slots);

  if (ReportsOversizedOutput(slots)) {
    failed_stage_ = CallStage::kFirst;
    for (OutputSlot* slot : slots) slot->Discard();
    return kOutputTooLarge;
  }
  for (OutputSlot* slot : slots) slot->Allocate(*this);
  TraceIf(kSecondBeginTrace, " second begin");
  result = invoke();
  for (OutputSlot* slot : slots) slot->ClampLength(*this);
  const Outcome second = unchecked_ || second_unchecked_ ? Outcome::kSuccess : Classify(result);
  EndTrace(kSecondEndTrace, " second end", second == Outcome::kSuccess);
  if (second != Outcome::kSuccess) return Finish(result, second, CallStage::kSecond, slots);

  for (OutputSlot* slot : slots) {
    if (slot->buffer_) slot->Deliver(*this);
  }
  return unchecked_ ? result : 0;
}

std::string ProviderCall::RunErrorMessage(int32_t code, const std::string& function_name,
                                          const ErrorTexts& texts, const Invoker& invoke,
                                          OutputSlot& slot) {
  slot.Start();
  TraceIf(kBeginTrace, " first begin");
  invoke();  // the result says nothing about the message
  TraceIf(kEndTrace, " first end");
  std::string message;
  OutputSlot* const only_slot[] = {&slot};
  // A negative length is no text either, nor one beyond the bound.
  if (*slot.length_ <= 0 || ReportsOversizedOutput(only_slot)) {
    message = texts.when_empty;
  } else {
    slot.Allocate(*this);
    TraceIf(kSecondBeginTrace, " second begin");
    invoke();
    slot.ClampLength(*this);
    TraceIf(kSecondEndTrace, " second end");
    message = slot.Received();
  }
  if (!IsValidUtf8(message)) Log(0, message, kNotUtf8);
  if (context_.log != nullptr) {
    Log(0,
        "Call OES plugin (" + std::string(context_.provider_name) + ") fun (" + function_name +
            ") error, ErrorCode(" + std::to_string(code) + "),ErrorMsg: ",
        message);
  }
  return message;
}

}  // namespace oes_call
