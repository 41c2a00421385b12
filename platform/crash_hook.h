// The process's last-resort crash hook. When the process faults (invalid
// memory access, bus error, illegal instruction, arithmetic fault) or aborts,
// the hook writes a crash record and then lets the process end by that same
// fault, so the system's own handling of the crash (a core file, the exit
// status a supervisor sees) still happens.
//
// Each platform has one implementation file (platform/posix/crash_hook.cc).
// Install once, first thing in main, before other threads start. When several
// threads crash at once, the first writes the record and the others wait for
// the process to end.
#pragma once

#include <string>

namespace platform {

// Installs the hook. A crash writes `dump_folder` (ending with a separator)
// + "Dump_" + the local time as "YYYYmmddHHMMSS" + ".dmp", replacing a file
// of that name but never writing through a symbolic link. The record names
// the fault, where it happened and in which thread, the call stack and the
// process's memory map. An empty `dump_folder` writes no record; the process
// still ends by the fault.
void InstallCrashHook(const std::string& dump_folder);

}  // namespace platform
