// The process's last-resort crash hook. When the process faults (invalid
// memory access, bus error, illegal instruction, arithmetic fault) or aborts,
// the hook writes a crash record and then lets the process end by that same
// fault, so the system's own handling of the crash (a core file, the exit
// status a supervisor sees) still happens.
//
// Each platform has one implementation file (platform/posix/crash_hook.cc,
// platform/windows/crash_hook.cc, where the record is a minidump and the
// process ends with the exception's code).
// Install once, first thing in main, before other threads start. When several
// threads crash at once, the first writes the record and the others wait for
// the process to end.
//
// A thread whose stack overflows can only be recorded when the hook runs on a
// stack of its own: InstallCrashHook gives the installing thread one, and
// every other thread that runs server code holds a ThreadCrashStack for its
// whole life (StackThread does this for every thread it starts).
#pragma once

#include <memory>
#include <string>

namespace platform {

// A stack for the crash hook on the thread that creates this object, used
// until the object is destroyed, which must happen on that same thread (a
// local of the thread's outermost function). The thread's previous signal
// stack, if any, is restored then. When the system refuses (no memory) the
// thread simply goes on without one. On Windows it is a stack guarantee
// (SetThreadStackGuarantee), which the system keeps for the thread's life.
class ThreadCrashStack {
 public:
  ThreadCrashStack();
  ~ThreadCrashStack();

  ThreadCrashStack(const ThreadCrashStack&) = delete;
  ThreadCrashStack& operator=(const ThreadCrashStack&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Installs the hook. A crash writes `dump_folder` (ending with a separator)
// + `record_prefix` + the local time as "YYYYmmddHHMMSS" + ".dmp", replacing a file
// of that name but never writing through a symbolic link. The record names
// the fault, where it happened and in which thread, the call stack and the
// process's memory map. An empty `dump_folder` writes no record; the process
// still ends by the fault.
// A prefix of at most 63 bytes; a longer one is cut.
void InstallCrashHook(const std::string& dump_folder, const std::string& record_prefix = "Dump_");

// `last_words` runs in the crash hook before the record is written, on the
// crashing thread, inside a signal handler (on Windows the exception filter):
// it may only do async-signal-safe work (write(2) what is pending). Null for
// none.
void SetCrashLastWords(void (*last_words)());

}  // namespace platform
