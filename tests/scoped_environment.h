// Sets or removes one environment variable, for good or for the length of a
// scope (restoring what was there before). Test-only; not thread-safe (the
// process environment is shared).
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>
#include <utility>

// Sets `name` to `value`, or removes it when there is no value.
inline void SetOrRemoveVariable(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  // The C runtime's call changes the system's copy too; an empty value
  // removes the variable (Windows has no empty variables).
  _putenv_s(name.c_str(), value ? value->c_str() : "");
#else
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
#endif
}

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
  void Set(const std::optional<std::string>& value) const { SetOrRemoveVariable(name_, value); }

  std::string name_;
  std::optional<std::string> saved_;
};
