// A fresh folder for one test, removed with everything in it when the test
// ends, and a guard that points TMPDIR somewhere for the length of a test.
// Test-only; not thread-safe (tests change the process environment).
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include <atomic>
#endif

class ScratchFolder {
 public:
  ScratchFolder() {
#ifdef _WIN32
    // No mkdtemp: a name of this process and call, made by whoever gets it
    // first. The temporary folder is the user's own on Windows.
    static std::atomic<unsigned> made{0};
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      const std::string name = "tvr_test_" + std::to_string(GetCurrentProcessId()) + "_" +
                               std::to_string(made++) + "_" + std::to_string(GetTickCount());
      const std::filesystem::path path = std::filesystem::temp_directory_path() / name;
      std::error_code error;
      if (std::filesystem::create_directory(path, error)) path_ = path.string();
    }
#else
    std::string pattern = (std::filesystem::temp_directory_path() / "tvr_test_XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
#endif
  }
  ~ScratchFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // Absolute path without a trailing separator; "" when the folder could not
  // be made.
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
#ifdef _WIN32
    _putenv_s("TMPDIR", value ? value->c_str() : "");
#else
    if (value) {
      setenv("TMPDIR", value->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
#endif
  }
  std::optional<std::string> saved_;
};
