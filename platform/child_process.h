// Child processes that talk to the server over a private connected socket:
// nothing listens on a path or a port, and only the two ends of the pair can
// reach each other.
//
// Each platform has one implementation file (platform/posix/child_process.cc).
// Nothing throws; failures come back as a SystemError.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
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

// How a child ended.
struct ChildStatus {
  bool signaled = false;  // ended by a signal (`code` holds it) or exited (`code` is the status)
  int code = 0;
  // "signal 11 (Segmentation fault)" or "status 3".
  std::string Describe() const;
};

// A running child. Destroying it kills the child (when it still runs) and
// collects it, so no child is left behind. ResidentBytes and
// KillWithoutWaiting may be called from another thread than the owner's:
// once the child is collected they do nothing, so they never reach another
// process that got the same number.
class ChildProcess {
 public:
  // Starts `program` with `arguments` (the program name is added in front).
  // The child gets `channel` as its descriptor 3, the caller's standard
  // output and error, none of the caller's other descriptors, every signal
  // unblocked and at its default handling. Null with `*error` on failure.
  static std::unique_ptr<ChildProcess> Start(const std::string& program,
                                             const std::vector<std::string>& arguments, int channel,
                                             SystemError* error);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int id() const { return id_; }
  // Waits up to `milliseconds` for the child to end by itself; true with
  // `*status` when it has.
  bool WaitFor(int milliseconds, ChildStatus* status);
  // Kills the child (SIGKILL where there are signals) and collects it.
  ChildStatus Kill();
  // Kills the child and leaves collecting it to WaitFor or Kill.
  void KillWithoutWaiting();
  // The child's memory in RAM now; nothing once it is collected or when the
  // system does not tell.
  std::optional<uint64_t> ResidentBytes();

 private:
  explicit ChildProcess(int id) : id_(id) {}
  const int id_;
  std::mutex mutex_;  // guards collecting, so other threads see it happen
  bool collected_ = false;
  ChildStatus status_;
};

}  // namespace platform
