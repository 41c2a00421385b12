#include "isolation/host_process.h"

#include "util/console.h"

namespace {

class ChildHost : public HostProcess {
 public:
  explicit ChildHost(std::unique_ptr<platform::ChildProcess> child) : child_(std::move(child)) {}
  bool WaitFor(int milliseconds, platform::ChildStatus* status) override {
    return child_->WaitFor(milliseconds, status);
  }
  platform::ChildStatus Kill() override { return child_->Kill(); }
  void KillWithoutWaiting() override { child_->KillWithoutWaiting(); }
  std::optional<uint64_t> GroupResidentBytes(const platform::GroupMemory& groups) override {
    return child_->GroupResidentBytes(groups);
  }

 private:
  const std::unique_ptr<platform::ChildProcess> child_;
};

}  // namespace

StartedHost StartChildHost(const std::string& program, std::string* error) {
  // The host shares our standard output and prints its own lines while it
  // loads its library: the server's lines held so far go first, in the
  // order they were printed.
  WriteHeldConsoleLines();
  StartedHost started;
  platform::SystemError failure;
  std::unique_ptr<platform::ChildProcess> child =
      platform::ChildProcess::Start(program, {}, &started.channel, &failure);
  if (child == nullptr) {
    *error = program + ": " + failure.text;
    return {};
  }
  started.process = std::make_unique<ChildHost>(std::move(child));
  return started;
}
