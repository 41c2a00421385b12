// Collecting the children a process does not wait for, so that none stays
// behind as an ended but uncollected entry (a zombie) for as long as the
// process runs. For the provider host, whose provider may start processes
// and never wait for them, or leave grandchildren whose parent has ended.
//
// The process becomes the one that collects its orphaned descendants (on
// Linux a child subreaper) and a thread of its own collects every child that
// has ended and stayed uncollected for a while (kCollectAfter). The delay is
// there for the process's own code: a provider that waits for its child
// itself, as system(), pclose() or waitpid() on a child just started do,
// gets the child's status, because nothing collects a child that ended
// moments ago. Collecting at once (a SIGCHLD handler that waits for any
// child) would take that status from it, and its own wait would fail.
//
// Each platform has one implementation file (platform/posix/child_reaper.cc,
// platform/windows/child_reaper.cc, where there is nothing to collect).
#pragma once

#include <chrono>

namespace platform {

// How long a child may stay ended before the reaper collects it: at least
// this long, at most twice.
inline constexpr std::chrono::seconds kCollectAfter{2};

// Starts the reaper; call once, after the crash hook is installed. Its
// thread runs until the process ends. False when the system refuses a part
// (then children may stay uncollected).
bool StartReapingChildren();

}  // namespace platform
