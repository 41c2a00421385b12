/*
 * Takes one memory measurement per periodic check and hands it to each registered host, under the
 * mutex that guards the set.
 */
#include "isolation/host_memory_watch.h"

#include "isolation/host_connection.h"
#include "platform/child_process.h"

HostMemoryWatch::HostMemoryWatch(uint64_t limit_bytes)
    : limit_bytes_(limit_bytes), task_(kCheckPause, [this] { CheckAll(); }) {}

void HostMemoryWatch::Watch(HostConnection* host) {
  const std::lock_guard<std::mutex> lock(mutex_);
  hosts_.insert(host);
}

void HostMemoryWatch::Forget(HostConnection* host) {
  const std::lock_guard<std::mutex> lock(mutex_);
  hosts_.erase(host);
}

void HostMemoryWatch::CheckAll() {
  // Held through the kills, so once Forget returns no check can still be using the host it
  // removed.
  const std::lock_guard<std::mutex> lock(mutex_);
  if (hosts_.empty()) return;
  // One look at every process for all the hosts.
  const platform::GroupMemory groups = platform::ResidentBytesOfGroups();
  for (HostConnection* host : hosts_) host->KillWhenOver(groups, limit_bytes_);
}
