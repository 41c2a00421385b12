// A fresh folder for one test, removed with everything in it when the test
// ends, and a guard that points the temporary folder somewhere for the length
// of a test. Test-only; not thread-safe (tests change the process environment).
#pragma once

#include <filesystem>
#include <optional>
#include <random>
#include <string>

#include "platform/file_system.h"
#include "scoped_environment.h"

class ScratchFolder {
 public:
  // A private folder with a random name in the temporary folder; a name
  // already taken is drawn again, a bounded number of times.
  ScratchFolder() {
    std::random_device random;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      const std::string candidate =
          platform::TempFolder() + "tvr_test_" + std::to_string(random());
      if (platform::CreatePrivateFolder(candidate)) path_ = candidate;
    }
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

// `path` with slashes only, as the code that normalises paths writes it
// (the same path to Windows, which takes both separators).
inline std::string Slashed(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

// The variable platform::TempFolder reads first: TMPDIR, or TMP on Windows.
#ifdef _WIN32
inline constexpr char kTempFolderVariable[] = "TMP";
#else
inline constexpr char kTempFolderVariable[] = "TMPDIR";
#endif

// Sets the temporary folder's variable to `value`, or removes it when there
// is no value; restores the previous state at the end of the scope.
class ScopedTmpdir : public ScopedEnvironment {
 public:
  explicit ScopedTmpdir(const std::optional<std::string>& value)
      : ScopedEnvironment(kTempFolderVariable, value) {}
};
