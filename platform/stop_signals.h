// How the process is asked to end from outside or to reload its settings, and
// the broken-connection signal a server must not die of. On POSIX the asking
// is SIGTERM and SIGINT (stop) and SIGHUP (reload). On Windows it is the
// console's Ctrl+C, Ctrl+Break, close and shutdown (stop; a logoff is not
// one, as a service hears every user's), and two
// named events per port that SendServerRequest sets from another process of
// the same user (stop, reload): Windows has no signals to send.
// One registration at a time, process-wide.
//
// Each platform has one implementation file (platform/posix/stop_signals.cc,
// platform/windows/stop_signals.cc).
#pragma once

#include <string>

using StopCallback = void (*)(void* context);

// Until RestoreStopSignals, calls stop(context) when the process is asked to
// end and reload(context) when it is asked to reload. On POSIX both run
// inside a signal handler, on Windows on a thread of the system or of the
// watcher, so they may only do work that is async-signal-safe and
// thread-safe (set an atomic flag, wake a WakeChannel). `port` is the text
// of the port the server serves, which names its requests on Windows (POSIX
// has no use for it). A second call replaces the callbacks.
void InstallStopSignals(StopCallback stop, StopCallback reload, void* context,
                        const std::string& port);

// Puts back the handling that was in place before InstallStopSignals.
void RestoreStopSignals();

enum class ServerRequest { kStop, kReload };

// Asks the server of this user that serves `port` to stop or to reload, as
// its stop signals do. False with the reason in `*error` when there is no
// such server, or where the system has its own way (POSIX: the signals).
bool SendServerRequest(const std::string& port, ServerRequest request, std::string* error);

// A write to a connection that the peer has closed then fails with an error
// instead of ending the process. Lasts for the life of the process.
void IgnoreBrokenPipe();
