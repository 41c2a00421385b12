// Child processes that talk to the server over a private connected socket,
// which the platform makes as it starts the child: only the two ends can
// reach each other. Each child leads a group of its own (a process group on
// POSIX, a job object on Windows), which the processes it starts join, so
// that ending the child ends them too and its memory can be counted with
// theirs.
//
// Each platform has one implementation file (platform/posix/child_process.cc,
// platform/windows/child_process.cc); what needs no system call is shared
// (platform/child_process.cc).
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

// Closes a channel end or another socket; -1 is ignored.
void CloseDescriptor(int descriptor);
// Ends what this side sends: the peer reads the end of its input, while
// what it sends back can still be read here.
void ShutdownSending(int descriptor);
// Marks `descriptor` to be closed when this process starts another program,
// so that the programs it starts do not hold it. False when it is no open
// descriptor.
bool CloseOnExec(int descriptor);

// The memory in RAM of every group, by the id of the child that leads it: the
// sum over the processes in it. Read from one look at every process, so that watching
// several groups costs that look once. Empty when the system does not tell.
using GroupMemory = std::unordered_map<int, uint64_t>;
GroupMemory ResidentBytesOfGroups();

// How a child ended.
struct ChildStatus {
  // Ended by a signal (`code` holds it) or exited (`code` is the status). On
  // Windows `code` is always the exit code, and `signaled` tells an
  // exception's code or this side's kill (see Describe).
  bool signaled = false;
  int code = 0;
  // "signal 11 (Segmentation fault)" or "status 3". On Windows, where a
  // process ended by an exception exits with its code (0xC0000005 and the
  // other codes from 0xC0000000 on), "exception 0xC0000005"; a child that
  // Kill or KillWithoutWaiting ended, "kill 0x40010004".
  std::string Describe() const;
};

// In a child that ChildProcess::Start started: the channel to the parent,
// which the child owns from then on. -1 with `*error` in a process started
// otherwise. Call once, early. On Windows the child then leaves Ctrl+C and
// Ctrl+Break of a console it shares with the parent to the parent, which
// ends it in order, as its own process group keeps the terminal's SIGINT
// from it on POSIX.
int OpenParentChannel(SystemError* error);

// A running child, the leader of its own process group. Destroying it kills
// the child (when it still runs) and collects it, so no child is left
// behind. Whenever the child is killed or found ended, every process still in
// its group is killed too, before the child is collected: until then the
// child's own number holds the group's id, so the signal cannot reach a group
// that took the number over later. (A process that leaves the group, by
// starting a session of its own, is out of reach.) On Windows the group is a
// job object that ends every process in it when it is killed or closed, and
// the handles held until collecting keep the numbers from being reused.
// GroupResidentBytes and KillWithoutWaiting may be called from another
// thread than the owner's: once the child is collected they do nothing, so
// they never reach another process that got the same number.
class ChildProcess {
 public:
  // Starts `program` with `arguments` (the program name is added in front)
  // as the leader of a new group, connected to this process by a private
  // channel: this side's end goes to `*channel` (the caller closes it with
  // CloseDescriptor), the child takes its own with OpenParentChannel. The
  // child gets the caller's standard output and error and none of the
  // caller's other handles; on POSIX every signal unblocked and at its
  // default handling, and the channel as its descriptor 3. On Windows the
  // child connects to a loopback port that only this call listens on, and
  // proves itself with a random token it gets in its own environment
  // (socket handles cannot be inherited there); Start waits for that, up to
  // 30 s or until the child ends. Null with `*error` on failure.
  static std::unique_ptr<ChildProcess> Start(const std::string& program,
                                             const std::vector<std::string>& arguments,
                                             int* channel, SystemError* error);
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
  // What the system needs besides the id to reach the child and its group:
  // the process and job handles on Windows, nothing on POSIX.
  struct SystemHandles;
  ChildProcess(int id, std::unique_ptr<SystemHandles> handles);
  // Kills the group and collects the child, which must have ended or been
  // killed; the caller holds mutex_.
  void KillGroupAndCollect();
  const int id_;
  const std::unique_ptr<SystemHandles> handles_;
  std::mutex mutex_;  // guards collecting, so other threads see it happen
  bool collected_ = false;
  ChildStatus status_;
};

}  // namespace platform
