// Whatever runs a provider host, as the server's side of the channel sees
// it: how to wait for it to end and how to stop it. In production the host
// is a child process (StartChildHost); tests may run ServeProvider on a
// thread of their own instead (tests/remote_adapter_test_support.h), so the
// same forwarding adapter and channel are tested without a second program.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/child_process.h"

class HostProcess {
 public:
  virtual ~HostProcess() = default;
  // The contracts of platform::ChildProcess's functions of the same names.
  // KillWithoutWaiting and GroupResidentBytes may be called from another
  // thread than the owner's.
  virtual bool WaitFor(int milliseconds, platform::ChildStatus* status) = 0;
  virtual platform::ChildStatus Kill() = 0;
  virtual void KillWithoutWaiting() = 0;
  virtual std::optional<uint64_t> GroupResidentBytes(const platform::GroupMemory& groups) = 0;
};

// A host that runs, and the server's end of its channel (the caller closes
// it with platform::CloseDescriptor).
struct StartedHost {
  std::unique_ptr<HostProcess> process;  // null when none was started
  int channel = -1;
};

// Starts one host: a null process and the reason in `*error` when it cannot.
using HostStarter = std::function<StartedHost(std::string* error)>;

// Starts `program` as a child process, the leader of its own group.
StartedHost StartChildHost(const std::string& program, std::string* error);
