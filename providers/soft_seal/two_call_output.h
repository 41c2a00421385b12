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
// a size query is kept in the session as a pending answer of the calling
// thread, under the export's name and a SHA-256 digest of its input bytes
// (not the bytes: a 16 MiB input would be copied on both calls). Both calls
// of one query come from one thread (a caller makes them back to back on its
// thread), while other threads may call in the same session meanwhile: keyed
// by thread, their size queries cannot take or replace each other's answers.
// The next call of that thread through this protocol in that session
// delivers exactly those bytes when it is a call of the same export with the
// same inputs and buffers, and drops the pending answer in any case; any
// other call computes afresh. An answer whose delivery failed for a small
// buffer stays pending, so the retry gets the bytes whose lengths it was
// told. A session keeps at most PendingAnswers::kMaxAnswers answers, of as
// many threads; beyond that the oldest goes (its thread's fetch then gets a
// fresh answer, as after any other call in between).
// Threads: AnswerCall has no state of its own; PendingAnswers has a lock of
// its own, held only to take or keep an answer, never while one is computed
// or delivered.
#pragma once

#include <deque>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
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

// A pending answer and the call it belongs to.
struct PendingAnswer {
  std::string export_name;
  std::string inputs_digest;
  Answer answer;
};

// The pending answers of one session, one per calling thread at most.
class PendingAnswers {
 public:
  static constexpr size_t kMaxAnswers = 64;

  // Removes the calling thread's pending answer and hands it over; empty
  // when it has none.
  std::optional<PendingAnswer> TakeOwn();
  // Keeps `answer` as the calling thread's pending answer, in place of one it
  // had; the oldest answer goes when kMaxAnswers are kept already.
  void KeepOwn(PendingAnswer answer);

 private:
  std::mutex lock_;                                                // guards what follows
  std::deque<std::pair<std::thread::id, PendingAnswer>> answers_;  // oldest first
};

// Answers one call of an export: checks the output addresses (kBadArgument
// when a length or fixed-output address is absent), takes the pending answer
// or runs `compute`, and delivers the outputs as described above; the fixed
// outputs are written whenever the call answers 0. `pending` holds the
// session's pending answers, or is null for exports that are deterministic
// and need none.
int AnswerCall(PendingAnswers* pending, const CallInputs& inputs,
               std::initializer_list<OutputPair> outputs, std::initializer_list<int*> fixed,
               const std::function<Answer()>& compute);

}  // namespace soft_seal
