#include "providers/soft_seal/two_call_output.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "providers/soft_seal/error_codes.h"

namespace soft_seal {
namespace {

void AppendKeyPart(std::string* key, std::string_view part) {
  // A length prefix keeps ("ab", "c") apart from ("a", "bc").
  *key += std::to_string(part.size());
  *key += ':';
  *key += part;
}

bool ShapeMatches(const Answer& answer, size_t outputs, size_t fixed) {
  if (answer.outputs.size() != outputs || answer.fixed.size() != fixed) return false;
  return std::all_of(answer.outputs.begin(), answer.outputs.end(),
                     [](const std::string& bytes) { return bytes.size() <= INT_MAX; });
}

}  // namespace

CallInputs::CallInputs(std::string_view export_name, std::initializer_list<InputText> texts) {
  AppendKeyPart(&key_, export_name);
  for (const InputText& text : texts) {
    if (text.length < 0 || (text.data == nullptr && text.length != 0)) {
      valid_ = false;
      return;
    }
    texts_.emplace_back(reinterpret_cast<const char*>(text.data), static_cast<size_t>(text.length));
    AppendKeyPart(&key_, texts_.back());
  }
}

int AnswerCall(PendingAnswer* pending, const CallInputs& inputs,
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
  Answer answer;
  if (!size_query && pending != nullptr && pending->answer && pending->key == inputs.key()) {
    answer = std::move(*pending->answer);
  } else {
    answer = compute();
  }
  if (pending != nullptr) pending->answer.reset();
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
    pending->key = inputs.key();
    pending->answer = std::move(answer);
  }
  return fits ? kOk : kBufferTooSmall;
}

}  // namespace soft_seal
