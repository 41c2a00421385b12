// Running as a service of the system's service manager, for a process the
// manager started for that ("--service", server/command_line.h).
//
// Windows' service control manager starts the program and must then hear
// from it: the process connects to the manager, reports the service running
// and, once the work has ended, stopped. The manager's stop and shutdown
// requests reach the server as any stop request of platform/stop_signals.h
// does, so it ends the same orderly way as on Ctrl+C. On POSIX there is no
// manager to talk to: systemd starts the server as a plain process and stops
// it with SIGTERM.
//
// Each platform has one implementation file (platform/posix/service_control.cc,
// platform/windows/service_control.cc).
#pragma once

#include <string>

namespace platform {

using ServiceWork = int (*)(void* context);

// Connects to the service manager that started this process, reports the
// service running, runs work(context) and reports the service stopped with
// work's result as its exit code (0: no error); then returns true with that
// result in `*result`. Call it from the process's first thread, which waits
// in it for the manager; the work runs on a thread the manager's connection
// starts. The manager's stop and shutdown requests are sent to the server of
// `port` (the port's number as decimal text) as SendServerRequest(port,
// ServerRequest::kStop) sends them; while no server serves that port, still
// starting or no longer serving, they end the process at once with status 1,
// as SIGTERM ends a POSIX server that does not handle its signals yet.
// False with the reason in `*error`, work not run, when the process was not
// started by a service manager or the system has none to connect to (POSIX).
bool RunAsService(const std::string& port, ServiceWork work, void* context, int* result,
                  std::string* error);

}  // namespace platform
