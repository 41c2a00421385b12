// POSIX child processes (see platform/child_process.h): a socket pair and
// posix_spawn with the child's end moved to descriptor 3, every other
// inherited descriptor closed and a new process group whose id is the
// child's.
#include "platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

#include "platform/posix/process_table.h"

// Starts a program with one end of a socket pair as its channel, then polls, measures or kills it
// by process id. The parent makes the pair, passes one end to Start, and closes its own copy of
// that end afterwards. From then on mutex_ guards collected_ and status_: whichever of WaitFor and
// Kill reaps the child first stores its status, and later calls answer from that without touching
// the process id again.
extern char** environ;

namespace platform {
namespace {

SystemError ErrorOf(int code) { return SystemError{code, strerror(code)}; }

// The child's descriptor the channel becomes.
constexpr int kChannelDescriptor = 3;

// Splits a wait status into its two cases: exit(3) gives signaled false and code 3, death by
// SIGKILL gives signaled true and code 9.
ChildStatus StatusOf(int wait_status) {
  ChildStatus status;
  if (WIFSIGNALED(wait_status)) {
    status.signaled = true;
    status.code = WTERMSIG(wait_status);
  } else {
    status.code = WEXITSTATUS(wait_status);
  }
  return status;
}

}  // namespace

void CloseDescriptor(int descriptor) {
  if (descriptor >= 0) close(descriptor);
}

void ShutdownSending(int descriptor) {
  if (descriptor >= 0) shutdown(descriptor, SHUT_WR);
}

bool CloseOnExec(int descriptor) {
  const int flags = fcntl(descriptor, F_GETFD);
  return flags >= 0 && fcntl(descriptor, F_SETFD, flags | FD_CLOEXEC) == 0;
}

GroupMemory ResidentBytesOfGroups() {
  GroupMemory groups;
  ForEachProcess([&groups](const ProcessEntry& process) {
    if (process.group > 0) groups[process.group] += process.resident_bytes;
  });
  return groups;
}

std::string ChildStatus::Describe() const {
  if (!signaled) return "status " + std::to_string(code);
  const char* name = sigdescr_np(code);
  return "signal " + std::to_string(code) + " (" + (name != nullptr ? name : "unknown") + ")";
}

int OpenParentChannel(SystemError* error) {
  int type = 0;
  socklen_t length = sizeof type;
  if (getsockopt(kChannelDescriptor, SOL_SOCKET, SO_TYPE, &type, &length) != 0) {
    *error = ErrorOf(errno);
    return -1;
  }
  if (type != SOCK_STREAM) {
    *error = ErrorOf(ENOTSOCK);
    return -1;
  }
  return kChannelDescriptor;
}

struct ChildProcess::SystemHandles {};

ChildProcess::ChildProcess(int id, std::unique_ptr<SystemHandles> handles)
    : id_(id), handles_(std::move(handles)) {}

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::string& program,
                                                  const std::vector<std::string>& arguments,
                                                  int* channel, SystemError* error) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    *error = ErrorOf(errno);
    return nullptr;
  }
  // The child's end above 3, so that moving it to 3 is a real move that
  // also drops the close-on-exec flag.
  const int source = fcntl(pair[1], F_DUPFD_CLOEXEC, kChannelDescriptor + 1);
  close(pair[1]);
  if (source < 0) {
    *error = ErrorOf(errno);
    close(pair[0]);
    return nullptr;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, source, kChannelDescriptor);
  posix_spawn_file_actions_addclosefrom_np(&actions, kChannelDescriptor + 1);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setpgroup(&attributes, 0);  // a group of its own, its id the child's
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t id = 0;
  const int result = posix_spawn(&id, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(source);
  if (result != 0) {
    *error = ErrorOf(result);
    close(pair[0]);
    return nullptr;
  }
  *channel = pair[0];
  return std::unique_ptr<ChildProcess>(new ChildProcess(id, nullptr));
}

ChildProcess::~ChildProcess() { Kill(); }

void ChildProcess::KillGroupAndCollect() {
  // The child is not collected yet, so its number still holds the group's id.
  kill(-id_, SIGKILL);
  int wait_status = 0;
  while (waitpid(id_, &wait_status, 0) < 0 && errno == EINTR) {
  }
  collected_ = true;
  status_ = StatusOf(wait_status);
}

bool ChildProcess::WaitFor(int milliseconds, ChildStatus* status) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (collected_) {
        *status = status_;
        return true;
      }
      // Looked at without collecting it, so that its group can still be
      // killed safely once it has ended.
      siginfo_t ended{};
      const int result = waitid(P_PID, id_, &ended, WEXITED | WNOHANG | WNOWAIT);
      if (result == 0 && ended.si_pid == id_) {
        KillGroupAndCollect();
        *status = status_;
        return true;
      }
      if (result < 0 && errno != EINTR) return false;
    }
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

ChildStatus ChildProcess::Kill() {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (collected_) return status_;
  // The child itself too, should it have left its group.
  kill(id_, SIGKILL);
  KillGroupAndCollect();
  return status_;
}

void ChildProcess::KillWithoutWaiting() {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (collected_) return;
  kill(id_, SIGKILL);
  kill(-id_, SIGKILL);
}

}  // namespace platform
