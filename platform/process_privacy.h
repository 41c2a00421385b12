// Keeping other processes of the same user out of this one. By default any
// process of the user may open the process's descriptors and memory through
// the system (/proc/<pid>/fd/*, /proc/<pid>/mem on Linux) or attach to it as
// a debugger; a provider host, or any program the user runs, could then read
// the server's secrets or write into its log.
//
// Each platform has one implementation file (platform/posix/process_privacy.cc).
#pragma once

namespace platform {

// Closes the process to other processes of its user that hold no privilege
// over every process (on Linux: makes it not dumpable; on Windows: an access
// list that leaves the user only to watch and end the process). The system then
// writes no core file for it either; the crash hook's own record
// (crash_hook.h) is still written. Programs the process starts are not
// affected. Call early in main, before secrets and descriptors exist. False
// when the system refuses.
bool KeepProcessPrivate();

}  // namespace platform
