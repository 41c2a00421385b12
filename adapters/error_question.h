// The question a handler asks an adapter right after an operation failed:
// GetErrMessage(code, function name, session). A handler states it before
// the operation, as an ErrorQuestion that lives on its stack while it calls
// the operation and then GetErrMessage; in-process adapters never look at
// it. A forwarding adapter (isolation/remote_plugin.h) sends it with the
// operation, so that its host asks GetErrMessage of the provider right after
// the operation, on the same thread, and no other call to the provider
// slips in between; the text comes back with the operation's reply and
// answers the handler's GetErrMessage without another round trip. The
// provider sees the same calls in the same order either way.
//
// Threads: an ErrorQuestion belongs to the thread that made it and is the
// current question of that thread until it is destroyed (questions nest:
// the previous one is current again then).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// 0, 1 and 512 are the provider codes that count as success; after any
// other code a handler asks for the error text.
bool IsSuccessCode(int32_t code);

class ErrorQuestion {
 public:
  ErrorQuestion(std::string function_name, int32_t session);
  ~ErrorQuestion();
  ErrorQuestion(const ErrorQuestion&) = delete;
  ErrorQuestion& operator=(const ErrorQuestion&) = delete;

  // The question of the calling thread; null when it has none.
  static ErrorQuestion* Current();

  const std::string& function_name() const { return function_name_; }
  int32_t session() const { return session_; }

  // For a forwarding adapter about to send an operation with a status
  // result: true once per question, for the first such operation (the one
  // whose code the handler then asks about).
  bool Claim();
  // The text the provider gave for `code` right after that operation.
  void Answer(int32_t code, std::string text);
  // The answer to GetErrMessage(code, function_name, session), when it is
  // the one given for this question; taken, so it answers once.
  std::optional<std::string> TakeAnswer(int32_t code, const std::string& function_name,
                                        int32_t session);

 private:
  const std::string function_name_;
  const int32_t session_;
  bool claimed_ = false;
  std::optional<int32_t> answered_code_;
  std::string answer_;
  ErrorQuestion* const previous_;
};
