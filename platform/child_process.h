// Child processes that talk to the server over a private connected socket:
// nothing listens on a path or a port, and only the two ends of the pair can
// reach each other. Each child leads a process group of its own, which the
// processes it starts join, so that ending the child ends them too and its
// memory can be counted with theirs.
//
// Each platform has one implementation file (platform/posix/child_process.cc).
// Nothing throws; failures come back as a SystemError.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/dynamic_library.h"

namespace platform {

// A connected pair of stream sockets. Both descriptors are closed on exec;
// the caller owns them and closes them with CloseDescriptor.
bool CreateSocketPair(int* first, int* second, SystemError* error);
void CloseDescriptor(int descriptor);
// Ends what this side sends: the peer reads the end of its input, while
// what it sends back can still be read here.
void ShutdownSending(int descriptor);
// Marks `descriptor` to be closed when this process starts another program,
// so that the programs it starts do not hold it. False when it is no open
// descriptor.
bool CloseOnExec(int descriptor);

// The memory in RAM of every process group, by the group's id: the sum over
// the processes in it. Read from one look at every process, so that watching
// several groups costs that look once. Empty when the system does not tell.
using GroupMemory = std::unordered_map<int, uint64_t>;
GroupMemory ResidentBytesOfGroups();

// How a child ended.
struct ChildStatus {
  bool signaled = false;  // ended by a signal (`code` holds it) or exited (`code` is the status)
  int code = 0;
  // "signal 11 (Segmentation fault)" or "status 3".
  std::string Describe() const;
};

// A running child, the leader of its own process group. Destroying it kills
// the child (when it still runs) and collects it, so no child is left
// behind. Whenever the child is killed or found ended, every process still in
// its group is killed too, before the child is collected: until then the
// child's own number holds the group's id, so the signal cannot reach a group
// that took the number over later. (A process that leaves the group, by
// starting a session of its own, is out of reach.)
// GroupResidentBytes and KillWithoutWaiting may be called from another
// thread than the owner's: once the child is collected they do nothing, so
// they never reach another process that got the same number.
class ChildProcess {
 public:
  // Starts `program` with `arguments` (the program name is added in front)
  // as the leader of a new process group. The child gets `channel` as its
  // descriptor 3, the caller's standard output and error, none of the
  // caller's other descriptors, every signal unblocked and at its default
  // handling. Null with `*error` on failure.
  static std::unique_ptr<ChildProcess> Start(const std::string& program,
                                             const std::vector<std::string>& arguments, int channel,
                                             SystemError* error);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int id() const { return id_; }
  // Waits up to `milliseconds` for the child to end by itself; true with
  // `*status` when it has (the rest of its group is killed then).
  bool WaitFor(int milliseconds, ChildStatus* status);
  // Kills the child and its group (SIGKILL where there are signals) and
  // collects the child.
  ChildStatus Kill();
  // Kills the child and its group and leaves collecting the child to WaitFor
  // or Kill.
  void KillWithoutWaiting();
  // The memory in RAM of the child's group as `groups` tells it; nothing
  // once the child is collected or when `groups` does not list the group.
  std::optional<uint64_t> GroupResidentBytes(const GroupMemory& groups);

 private:
  explicit ChildProcess(int id) : id_(id) {}
  // Kills the group and collects the child, which must have ended or been
  // killed; the caller holds mutex_.
  void KillGroupAndCollect();
  const int id_;
  std::mutex mutex_;  // guards collecting, so other threads see it happen
  bool collected_ = false;
  ChildStatus status_;
};

}  // namespace platform
