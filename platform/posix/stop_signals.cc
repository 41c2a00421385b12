// POSIX stop signals (see platform/stop_signals.h).
#include "platform/stop_signals.h"

#include <signal.h>

#include <atomic>

namespace {

// Atomics, because the signal handler may read them at any moment, on whichever thread the signal
// lands.
std::atomic<StopCallback> g_stop{nullptr};
std::atomic<StopCallback> g_reload{nullptr};
std::atomic<void*> g_context{nullptr};

struct SavedAction {
  int signal_number;
  struct sigaction previous;
  bool saved;
};
SavedAction g_saved[] = {{SIGTERM, {}, false}, {SIGINT, {}, false}, {SIGHUP, {}, false}};

void OnControlSignal(int signal_number) {
  // The callback runs inside the signal handler, so it may do only async-signal-safe work.
  const StopCallback callback = signal_number == SIGHUP ? g_reload.load() : g_stop.load();
  if (callback != nullptr) callback(g_context.load());
}

}  // namespace

void InstallStopSignals(StopCallback stop, StopCallback reload, void* context,
                        const std::string& /*port*/) {
  // Stored before the callbacks, so on a first install a handler that sees a callback also sees
  // its context.
  g_context.store(context);
  g_stop.store(stop);
  g_reload.store(reload);
  struct sigaction action {};
  action.sa_handler = OnControlSignal;
  sigemptyset(&action.sa_mask);
  // Restart interrupted calls elsewhere in the process (providers); the
  // server's own wait for connections notices the stop through its callback.
  action.sa_flags = SA_RESTART;
  for (SavedAction& entry : g_saved) {
    // A repeated install keeps the action saved first; saving again would record OnControlSignal
    // itself as the one to restore.
    if (entry.saved) {
      sigaction(entry.signal_number, &action, nullptr);
    } else {
      entry.saved = sigaction(entry.signal_number, &action, &entry.previous) == 0;
    }
  }
}

void RestoreStopSignals() {
  for (SavedAction& entry : g_saved) {
    if (entry.saved) sigaction(entry.signal_number, &entry.previous, nullptr);
    entry.saved = false;
  }
  // Cleared only after the old actions are back; a handler still arriving finds null and does
  // nothing.
  g_stop.store(nullptr);
  g_reload.store(nullptr);
  g_context.store(nullptr);
}

bool SendServerRequest(const std::string& /*port*/, ServerRequest /*request*/, std::string* error) {
  *error = "send SIGTERM (stop) or SIGHUP (reload) to the server";
  return false;
}

// Writes to a closed pipe or socket then fail with EPIPE instead of ending the process. An ignored
// signal stays ignored across execve.
void IgnoreBrokenPipe() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
}
