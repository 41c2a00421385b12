// Keeps provider hosts within a memory limit: a task looks at the memory in
// RAM of every host it watches a few times a second and kills a host that
// holds more than the limit. A host's memory is that of its process group:
// the host and every process its provider started (a forked child's memory
// counts). The host's own call then fails as for any host that ended, and
// HostConnection::OverMemoryLimit tells why.
//
// The groups are measured from the system's process table (one pass over
// /proc on Linux per check, for all hosts together: about a millisecond with
// a few hundred processes). A cgroup would count exactly and cost nothing to
// read, but creating one needs a delegated cgroup tree that an ordinary user
// or a service without that setting does not have.
//
// Threads: Watch and Forget from any thread; the checks run on the watch's
// own thread. A host is forgotten before it is destroyed.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>

#include "util/periodic_task.h"

class HostConnection;

class HostMemoryWatch {
 public:
  // The pause between two checks: a quickly leaking host gains little more
  // than its limit before it is stopped.
  static constexpr std::chrono::milliseconds kCheckPause{100};

  explicit HostMemoryWatch(uint64_t limit_bytes);

  uint64_t limit_bytes() const { return limit_bytes_; }

  void Watch(HostConnection* host);
  void Forget(HostConnection* host);

 private:
  void CheckAll();

  const uint64_t limit_bytes_;
  std::mutex mutex_;
  std::set<HostConnection*> hosts_;
  PeriodicTask task_;  // last: runs once the rest exists
};
