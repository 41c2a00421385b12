// The part of platform/child_process.h that needs no system call, the same
// on both systems.
#include "platform/child_process.h"

namespace platform {

std::optional<uint64_t> ChildProcess::GroupResidentBytes(const GroupMemory& groups) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (collected_) return std::nullopt;
  const auto group = groups.find(id_);
  if (group == groups.end()) return std::nullopt;
  return group->second;
}

}  // namespace platform
