// SignLibrary: one provider library file. It loads the file (the
// libraries the provider needs are also found in the provider's own folder,
// when they are trusted), looks up its exports and frees it again, keeping the
// text of the last failure and the companion libraries it left out for the
// holder's log. Nothing throws or logs.
//
// Owned by exactly one holder (the registry while it examines the library,
// the adapter afterwards) and used from one thread at a time.
#pragma once

#include <string>
#include <vector>

#include "platform/dynamic_library.h"

class SignLibrary {
 public:
  // `path` is the library's full path, which the holder has found trusted,
  // `file_name` its last component. Nothing is loaded yet.
  SignLibrary(std::string path, std::string file_name);
  // Frees a loaded library.
  ~SignLibrary();

  SignLibrary(const SignLibrary&) = delete;
  SignLibrary& operator=(const SignLibrary&) = delete;

  // Loads the library. On failure LastError holds the system's description.
  // Either way SkippedCompanions tells which libraries of its folder were
  // left out as untrusted.
  bool Open();

  // Address of the export `name`; null when absent, with LastError telling
  // why. A null or empty name gives null and leaves LastError alone.
  void* Resolve(const char* name);

  // Frees the library; true when it is not loaded afterwards.
  bool Close();

  // The system's text for error `code`, or a text naming the library and the
  // code when the system has none.
  std::string ErrorText(int code) const;

  // Description of the last failed operation; "" after a success.
  const std::string& LastError() const { return last_error_; }

  // Libraries of the provider's folder the last Open did not load because
  // they are not trusted.
  const std::vector<platform::SkippedCompanion>& SkippedCompanions() const { return skipped_; }

 private:
  // Text for a failure the system described in `error`, or could not describe.
  std::string Describe(const platform::SystemError& error) const;

  platform::DynamicLibrary* module_ = nullptr;  // null while not loaded
  std::string file_name_;
  std::string path_;
  std::string last_error_;
  std::vector<platform::SkippedCompanion> skipped_;
};
