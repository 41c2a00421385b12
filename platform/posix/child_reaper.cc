// The POSIX child reaper (see platform/child_reaper.h): PR_SET_CHILD_SUBREAPER
// and a detached thread that looks for ended children every kCollectAfter and
// collects those it found ended the time before.
#include "platform/child_reaper.h"

#include <pthread.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <thread>
#include <utility>

#include "platform/crash_hook.h"
#include "platform/posix/process_table.h"

namespace platform {
namespace {

// The ids of this process's children that have ended and wait to be
// collected. The table is read only when waitid (which leaves the child as
// it is) tells there is one.
std::set<int> EndedChildren() {
  std::set<int> ended;
  siginfo_t any{};
  if (waitid(P_ALL, 0, &any, WEXITED | WNOHANG | WNOWAIT) != 0 || any.si_pid == 0) return ended;
  const int self = getpid();
  ForEachProcess([&ended, self](const ProcessEntry& process) {
    if (process.parent == self && process.state == 'Z') ended.insert(process.id);
  });
  return ended;
}

void* Reap(void*) {
  const ThreadCrashStack crash_stack;
  std::set<int> ended_before;
  for (;;) {
    std::this_thread::sleep_for(kCollectAfter);
    std::set<int> ended = EndedChildren();
    for (auto child = ended.begin(); child != ended.end();) {
      // Ended at the look before as well: its own parent code has had
      // kCollectAfter to wait for it.
      if (ended_before.count(*child) != 0 && waitpid(*child, nullptr, WNOHANG) == *child) {
        child = ended.erase(child);
      } else {
        ++child;
      }
    }
    ended_before = std::move(ended);
  }
  return nullptr;
}

}  // namespace

bool StartReapingChildren() {
  const bool adopting = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const bool started = pthread_create(&thread, &attributes, &Reap, nullptr) == 0;
  pthread_attr_destroy(&attributes);
  return adopting && started;
}

}  // namespace platform
