// How the process is asked to end from outside (SIGTERM and SIGINT on POSIX)
// or to reload its settings (SIGHUP), and the broken-connection signal a
// server must not die of.
// One registration at a time, process-wide.
#pragma once

using StopCallback = void (*)(void* context);

// Until RestoreStopSignals, calls stop(context) when the process is asked to
// end and reload(context) when it is asked to reload. Both run inside a
// signal handler, so they may only do async-signal-safe work (set a flag,
// write to a pipe). A second call replaces the callbacks.
void InstallStopSignals(StopCallback stop, StopCallback reload, void* context);

// Puts back the handling that was in place before InstallStopSignals.
void RestoreStopSignals();

// A write to a connection that the peer has closed then fails with an error
// instead of ending the process. Lasts for the life of the process.
void IgnoreBrokenPipe();
