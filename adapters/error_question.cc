#include "adapters/error_question.h"

#include <utility>

namespace {

thread_local ErrorQuestion* current_question = nullptr;

}  // namespace

bool IsSuccessCode(int32_t code) { return code == 0 || code == 1 || code == 512; }

ErrorQuestion::ErrorQuestion(std::string function_name, int32_t session)
    : function_name_(std::move(function_name)), session_(session), previous_(current_question) {
  current_question = this;
}

ErrorQuestion::~ErrorQuestion() { current_question = previous_; }

ErrorQuestion* ErrorQuestion::Current() { return current_question; }

bool ErrorQuestion::Claim() {
  if (claimed_) return false;
  claimed_ = true;
  return true;
}

void ErrorQuestion::Answer(int32_t code, std::string text) {
  answered_code_ = code;
  answer_ = std::move(text);
}

std::optional<std::string> ErrorQuestion::TakeAnswer(int32_t code, const std::string& function_name,
                                                     int32_t session) {
  if (answered_code_ != code || function_name != function_name_ || session != session_) {
    return std::nullopt;
  }
  answered_code_.reset();
  return std::move(answer_);
}
