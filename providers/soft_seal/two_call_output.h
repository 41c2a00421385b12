// The two-call size protocol of every export with outputs, in one place.
//
// An export's outputs are (buffer, length address) pairs. A pair with an
// absent buffer gets the length it needs stored. A pair with a buffer gets
// its bytes only when its *length is at least the length needed (and then
// *length := the length written); if any buffer is too small, nothing is
// written to any buffer, every *length gets the length needed and the call
// answers kBufferTooSmall. Nothing is ever written past *length.
//
// Signatures are randomised and the clock moves, so the answer computed for
// a size query is kept in the session as its pending answer, under the
// export's name and a SHA-256 digest of its input bytes (not the bytes: a
// 16 MiB input would be copied on both calls). The next call of that export
// with the same inputs and buffers delivers exactly those bytes and drops the
// pending answer; any other call computes afresh. An answer whose delivery
// failed for a small buffer stays pending, so the retry gets the bytes whose
// lengths it was told.
// Threads: no state of its own; a session's pending answer is used by the
// call that holds the session (sessions.h).
#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace soft_seal {

// An export's computed answer: 0 with the bytes of each output pair in
// argument order and the values of its fixed-size outputs (width, height), or
// an error code alone.
struct Answer {
  int code = 0;
  std::vector<std::string> outputs;
  std::vector<int> fixed;
};

inline Answer Failure(int code) { return Answer{code, {}, {}}; }

// One variable-size output of an export.
struct OutputPair {
  unsigned char* buffer;
  int* length;
};

// An input text of an export, as received.
struct InputText {
  const unsigned char* data;
  int length;
};

// The inputs of one call: valid when every text has a length of at least 0
// and a pointer whenever its length is not 0 (an absent pointer with length 0
// is the empty text). The texts are views of the caller's buffers, which
// live for the call; nothing is copied.
class CallInputs {
 public:
  CallInputs(std::string_view export_name, std::initializer_list<InputText> texts);

  bool valid() const { return valid_; }
  std::string_view export_name() const { return export_name_; }
  // The i-th text's bytes.
  std::string_view operator[](size_t i) const { return texts_[i]; }
  // The SHA-256 of all texts, each after its length in 8 bytes, so ("ab", "c")
  // and ("a", "bc") differ: what a pending answer is kept under besides the
  // export's name. Computed when first asked (only calls that meet a pending
  // answer of their export, or leave one, pay for it); nothing when OpenSSL
  // fails.
  const std::optional<std::string>& digest() const;

 private:
  std::string_view export_name_;
  bool valid_ = true;
  std::vector<std::string_view> texts_;
  mutable bool digested_ = false;
  mutable std::optional<std::string> digest_;
};

// A session's pending answer and the call it belongs to.
struct PendingAnswer {
  std::string export_name;
  std::string inputs_digest;
  std::optional<Answer> answer;
};

// Answers one call of an export: checks the output addresses (kBadArgument
// when a length or fixed-output address is absent), takes the pending answer
// or runs `compute`, and delivers the outputs as described above; the fixed
// outputs are written whenever the call answers 0. `pending` is the session's
// pending answer, or null for exports that are deterministic and need none.
int AnswerCall(PendingAnswer* pending, const CallInputs& inputs,
               std::initializer_list<OutputPair> outputs, std::initializer_list<int*> fixed,
               const std::function<Answer()>& compute);

}  // namespace soft_seal
