// Tells a test which of a registry's own locks (registry/sign_wrapper.h)
// another thread could take at this moment, so a test can see what a lease
// or a change holds. Each probe takes the lock and gives it back at once, on
// a thread of its own (tests/thread_test_support.h), so a thread holding a
// lease may probe.
#pragma once

#include <cstdint>
#include <string>
#include <thread>

#include "registry/sign_wrapper.h"
#include "tests/thread_test_support.h"

class SignWrapperLockProbe {
 public:
  explicit SignWrapperLockProbe(SignWrapper& registry) : registry_(registry) {}

  // Nobody holds the registry, shared or alone: a change could take it alone.
  bool RegistryFree() const {
    return FreeElsewhere([this] {
      if (!registry_.entries_lock_.TryLock()) return false;
      registry_.entries_lock_.Unlock();
      return true;
    });
  }
  // Nobody holds the registry alone: a lease could be taken.
  bool RegistryFreeToShare() const {
    return FreeElsewhere([this] {
      if (!registry_.entries_lock_.TryReaderLock()) return false;
      registry_.entries_lock_.ReaderUnlock();
      return true;
    });
  }
  // No change is in progress.
  bool ChangeFree() const {
    return FreeElsewhere([this] {
      if (!registry_.change_mutex_.TryLock()) return false;
      registry_.change_mutex_.Unlock();
      return true;
    });
  }
  // SignWrapper::CallsInside, asked on another thread: a thread holding a
  // lease must not take the registry shared a second time.
  uint32_t CallsInside(const std::string& oes_name) const {
    uint32_t inside = 0;
    std::thread([&] { inside = registry_.CallsInside(oes_name); }).join();
    return inside;
  }
  // "free", "shared" or "alone".
  const char* RegistryState() const {
    return RegistryFree() ? "free" : RegistryFreeToShare() ? "shared" : "alone";
  }

 private:
  SignWrapper& registry_;
};
