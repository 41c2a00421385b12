// A fresh folder for one test, removed with everything in it when the test
// ends, and a guard that points TMPDIR somewhere for the length of a test.
// Test-only; not thread-safe (tests change the process environment).
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tvr_test_XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // Absolute path without a trailing "/"; "" when the folder could not be made.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class ScopedTmpdir {
 public:
  // Sets TMPDIR to `value`, or removes it when there is no value; restores
  // the previous state at the end of the scope.
  explicit ScopedTmpdir(const std::optional<std::string>& value) {
    if (const char* saved = getenv("TMPDIR")) saved_ = saved;
    Set(value);
  }
  ~ScopedTmpdir() { Set(saved_); }
  ScopedTmpdir(const ScopedTmpdir&) = delete;
  ScopedTmpdir& operator=(const ScopedTmpdir&) = delete;

 private:
  static void Set(const std::optional<std::string>& value) {
    if (value) {
      setenv("TMPDIR", value->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
  std::optional<std::string> saved_;
};
