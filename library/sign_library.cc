/*
 * Keeps one dynamic library's handle in module_ and turns platform failures into text in
 * last_error_. Open fills the handle, Resolve needs it, and Close, which the destructor also runs,
 * sets it back to null. Read the error text before the next operation, which may clear or replace
 * it.
 */
#include "library/sign_library.h"

#include <algorithm>
#include <utility>

#include "util/text_utils.h"

// `file_name` must be the tail of `path`, because Open finds the folder by length alone: "/p/a.so"
// with "a.so" keeps 7 - 4 = 3 characters, "/p/".
SignLibrary::SignLibrary(std::string path, std::string file_name)
    : file_name_(std::move(file_name)), path_(std::move(path)) {}

SignLibrary::~SignLibrary() { Close(); }

bool SignLibrary::Open() {
  last_error_.clear();
  // A second Open keeps the library already loaded instead of leaking it.
  if (module_ != nullptr) return true;
  // Cleared only when a load is attempted, so a repeated Open keeps the list belonging to the
  // library in use.
  skipped_.clear();
  // The folder keeps its trailing separator: the path less the file name.
  const std::string folder =
      path_.substr(0, path_.size() - std::min(path_.size(), file_name_.size()));
  platform::SystemError error;
  module_ = platform::OpenDynamicLibrary(path_, folder, &skipped_, &error);
  if (module_ == nullptr) last_error_ = Describe(error);
  return module_ != nullptr;
}

void* SignLibrary::Resolve(const char* name) {
  if (name == nullptr || *name == '\0') return nullptr;
  last_error_.clear();
  if (module_ == nullptr) {
    last_error_ = "Library not load";
    return nullptr;
  }
  platform::SystemError error;
  void* address = platform::FindDynamicSymbol(module_, name, &error);
  if (address == nullptr) last_error_ = std::string(name) + " Resolve Fail: " + Describe(error);
  return address;
}

bool SignLibrary::Close() {
  last_error_.clear();
  if (module_ == nullptr) return true;
  platform::SystemError error;
  // After a refusal the handle is still valid, so module_ stays set and a later Close can try
  // again.
  if (!platform::CloseDynamicLibrary(module_, &error)) {
    last_error_ = file_name_ + " UnLoad Fail: " + Describe(error);
    return false;
  }
  module_ = nullptr;
  return true;
}

std::string SignLibrary::ErrorText(int code) const {
  std::string text = platform::SystemErrorText(code);
  if (text.empty())
    text = FormatString("load library \"%s\" fail, errorcode=%d", path_.c_str(), code);
  return text;
}

std::string SignLibrary::Describe(const platform::SystemError& error) const {
  return error.text.empty() ? ErrorText(error.code) : error.text;
}
