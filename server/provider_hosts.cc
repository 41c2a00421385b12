#include "server/provider_hosts.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/file_system.h"

namespace {

// The provider host program, installed beside the server.
constexpr char kHostProgramName[] = "TvRUVUrazar-host";

}  // namespace

std::optional<ProviderHostSettings> ProviderHostsFor(const ProviderIsolationSetting& isolation,
                                                     const QuarantineRecord& quarantine_record) {
  if (!isolation.separate_processes) return std::nullopt;
  std::shared_ptr<HostMemoryWatch> memory_watch;
  if (isolation.memory_limit_mebibytes > 0) {
    memory_watch = std::make_shared<HostMemoryWatch>(
        static_cast<uint64_t>(isolation.memory_limit_mebibytes) * 1024 * 1024);
  }
  const std::string executable = platform::ExecutablePath();
  const std::string folder = executable.substr(0, executable.rfind(platform::kPathSeparator) + 1);
  return ProviderHostSettings{folder + kHostProgramName + platform::kProgramSuffix,
                              std::chrono::seconds(isolation.call_timeout_seconds),
                              quarantine_record,
                              std::move(memory_watch),
                              {}};
}
