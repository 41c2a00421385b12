// Sets or removes one environment variable for the length of a scope and
// restores what was there before. Test-only; not thread-safe (the process
// environment is shared).
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>
#include <utility>

class ScopedEnvironment {
 public:
  // Sets `name` to `value`, or removes it when there is no value.
  ScopedEnvironment(std::string name, const std::optional<std::string>& value)
      : name_(std::move(name)) {
    if (const char* saved = getenv(name_.c_str())) saved_ = saved;
    Set(value);
  }
  ~ScopedEnvironment() { Set(saved_); }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  void Set(const std::optional<std::string>& value) const {
#ifdef _WIN32
    // An empty value removes the variable there.
    _putenv_s(name_.c_str(), value ? value->c_str() : "");
#else
    if (value) {
      setenv(name_.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
#endif
  }

  std::string name_;
  std::optional<std::string> saved_;
};
