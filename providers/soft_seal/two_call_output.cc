#include "providers/soft_seal/two_call_output.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "providers/soft_seal/digest_method.h"
#include "providers/soft_seal/error_codes.h"

namespace soft_seal {
namespace {

// The length of a text as 8 bytes, least significant first.
std::string_view LengthPrefix(size_t length, unsigned char (&bytes)[8]) {
  // A length of 300 (0x012C) gives 2C 01 and six zero bytes. The returned view points into the
  // caller's array, which must outlive it.
  for (unsigned char& byte : bytes) {
    byte = static_cast<unsigned char>(length & 0xFF);
    length >>= 8;
  }
  return std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

std::optional<std::string> DigestOfTexts(const std::vector<std::string_view>& texts) {
  EvpMdCtxPtr context = StartDigest(DigestMethod::kSha256);
  if (!context) return std::nullopt;
  for (const std::string_view text : texts) {
    unsigned char prefix[8];
    if (!UpdateDigest(context.get(), LengthPrefix(text.size(), prefix)) ||
        !UpdateDigest(context.get(), text)) {
      return std::nullopt;
    }
  }
  return DigestSoFar(context.get());
}

// True when `pending` holds an answer computed for the same export and
// inputs as `inputs`; the inputs are digested only when the names match.
bool IsPendingFor(const PendingAnswer& pending, const CallInputs& inputs) {
  if (pending.export_name != inputs.export_name()) return false;
  const std::optional<std::string>& digest = inputs.digest();
  return digest && *digest == pending.inputs_digest;
}

// AnswerCall walks the answer and the caller's lists side by side without further bounds checks
// and casts sizes to int; this check is what makes both possible.
bool ShapeMatches(const Answer& answer, size_t outputs, size_t fixed) {
  if (answer.outputs.size() != outputs || answer.fixed.size() != fixed) return false;
  return std::all_of(answer.outputs.begin(), answer.outputs.end(),
                     [](const std::string& bytes) { return bytes.size() <= INT_MAX; });
}

}  // namespace

CallInputs::CallInputs(std::string_view export_name, std::initializer_list<InputText> texts)
    : export_name_(export_name) {
  texts_.reserve(texts.size());
  for (const InputText& text : texts) {
    // Stops at the first bad text and leaves texts_ incomplete, so valid() must be checked before
    // a text is read by index.
    if (text.length < 0 || (text.data == nullptr && text.length != 0)) {
      valid_ = false;
      return;
    }
    texts_.emplace_back(reinterpret_cast<const char*>(text.data), static_cast<size_t>(text.length));
  }
}

const std::optional<std::string>& CallInputs::digest() const {
  // A separate flag is needed because an empty digest_ can also mean that hashing failed; the
  // failure is remembered and not tried again.
  if (!digested_) {
    digest_ = DigestOfTexts(texts_);
    digested_ = true;
  }
  return digest_;
}

std::optional<PendingAnswer> PendingAnswers::TakeOwn() {
  const std::lock_guard lock(lock_);
  const auto own = std::find_if(answers_.begin(), answers_.end(), [](const auto& entry) {
    return entry.first == std::this_thread::get_id();
  });
  if (own == answers_.end()) return std::nullopt;
  PendingAnswer answer = std::move(own->second);
  answers_.erase(own);
  return answer;
}

void PendingAnswers::KeepOwn(PendingAnswer answer) {
  const std::lock_guard lock(lock_);
  std::erase_if(answers_,
                [](const auto& entry) { return entry.first == std::this_thread::get_id(); });
  if (answers_.size() >= kMaxAnswers) answers_.pop_front();
  answers_.emplace_back(std::this_thread::get_id(), std::move(answer));
}

int AnswerCall(PendingAnswers* pending, const CallInputs& inputs,
               std::initializer_list<OutputPair> outputs, std::initializer_list<int*> fixed,
               const std::function<Answer()>& compute) {
  if (!inputs.valid()) return kBadArgument;
  const bool addresses_given =
      std::all_of(outputs.begin(), outputs.end(),
                  [](const OutputPair& pair) { return pair.length != nullptr; }) &&
      std::all_of(fixed.begin(), fixed.end(), [](const int* value) { return value != nullptr; });
  if (!addresses_given) return kBadArgument;

  const bool size_query = std::all_of(outputs.begin(), outputs.end(), [](const OutputPair& pair) {
    return pair.buffer == nullptr;
  });
  // Taken before computing, so an answer of this thread is dropped by any
  // call that does not fetch it.
  std::optional<PendingAnswer> own = pending != nullptr ? pending->TakeOwn() : std::nullopt;
  Answer answer;
  if (!size_query && own && IsPendingFor(*own, inputs)) {
    answer = std::move(own->answer);
  } else {
    answer = compute();
  }
  if (answer.code != kOk) return answer.code;
  if (!ShapeMatches(answer, outputs.size(), fixed.size())) return kCryptoFailure;

  const bool fits =
      std::equal(outputs.begin(), outputs.end(), answer.outputs.begin(),
                 [](const OutputPair& pair, const std::string& bytes) {
                   return pair.buffer == nullptr || *pair.length >= static_cast<int>(bytes.size());
                 });
  const std::string* bytes = answer.outputs.data();
  for (const OutputPair& pair : outputs) {
    if (fits && pair.buffer != nullptr) std::memcpy(pair.buffer, bytes->data(), bytes->size());
    *pair.length = static_cast<int>(bytes->size());
    ++bytes;
  }
  if (fits) {
    const int* value = answer.fixed.data();
    for (int* target : fixed) *target = *value++;
  }
  // A size query, or a delivery that did not fit, leaves the answer for the
  // call that fetches it.
  if (pending != nullptr && (size_query || !fits)) {
    // Without the digest the answer could not be found again; a retry would
    // get another signature than the one whose length it was told.
    if (!inputs.digest()) return kCryptoFailure;
    pending->KeepOwn(
        PendingAnswer{std::string(inputs.export_name()), *inputs.digest(), std::move(answer)});
  }
  return fits ? kOk : kBufferTooSmall;
}

}  // namespace soft_seal
