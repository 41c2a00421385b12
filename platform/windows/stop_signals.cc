// Windows stop requests (see platform/stop_signals.h): a console control
// handler, and two named auto-reset events per port, "Local\TvRUVUrazar-
// <port>-stop" and "-reload", which only this process's user may open, with
// a thread that waits for them and calls the callbacks.
#include "platform/stop_signals.h"

#include <windows.h>

#include <atomic>
#include <initializer_list>
#include <mutex>
#include <vector>

namespace {

std::atomic<StopCallback> g_stop{nullptr};
std::atomic<StopCallback> g_reload{nullptr};
std::atomic<void*> g_context{nullptr};

// How long the system lets a closing console's process finish after its
// handler was called is about 5 s; the handler gives the server most of it.
constexpr DWORD kClosingMilliseconds = 4500;

std::wstring EventName(const std::string& port, ServerRequest request) {
  return L"Local\\TvRUVUrazar-" + std::wstring(port.begin(), port.end()) +
         (request == ServerRequest::kStop ? L"-stop" : L"-reload");
}

// The events and their watcher; guarded by g_mutex.
struct Watch {
  HANDLE stop = nullptr;
  HANDLE reload = nullptr;
  HANDLE quit = nullptr;  // manual-reset: ends the watcher
  // A system thread rather than a std::thread, which would end the process
  // at exit when nobody restored the signals and joined it.
  HANDLE watcher = nullptr;
};
std::mutex g_mutex;
Watch g_watch;
bool g_handler_added = false;  // one registration however often installed
// Set by RestoreStopSignals (manual-reset): a console that closes waits for
// it, so the server finishes before the system ends the process.
HANDLE g_finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);

void Call(const std::atomic<StopCallback>& callback) {
  const StopCallback function = callback.load();
  if (function != nullptr) function(g_context.load());
}

BOOL WINAPI OnConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      Call(g_stop);
      return TRUE;
    case CTRL_LOGOFF_EVENT:
      // Some user logs off, not necessarily ours: a service hears every
      // logoff and must outlive them, and a program of the user's own
      // session is ended by the system with the session. Handled, so the
      // default handler does not end the process either.
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The process ends when the handler returns from these.
      Call(g_stop);
      WaitForSingleObject(g_finished, kClosingMilliseconds);
      return TRUE;
    default:
      return FALSE;
  }
}

// A security descriptor whose list allows everything to this process's user
// and nothing to anyone else; kept in `*storage`.
SECURITY_ATTRIBUTES* OwnUserOnly(std::vector<unsigned char>* storage,
                                 SECURITY_ATTRIBUTES* attributes) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  const bool have_user =
      size != 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size);
  CloseHandle(token);
  if (!have_user) return nullptr;
  const PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  const DWORD acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid);
  storage->assign(sizeof(SECURITY_DESCRIPTOR) + acl_size, 0);
  auto* descriptor = reinterpret_cast<SECURITY_DESCRIPTOR*>(storage->data());
  auto* acl = reinterpret_cast<ACL*>(storage->data() + sizeof(SECURITY_DESCRIPTOR));
  if (!InitializeAcl(acl, acl_size, ACL_REVISION) ||
      !AddAccessAllowedAce(acl, ACL_REVISION, EVENT_ALL_ACCESS, sid) ||
      !InitializeSecurityDescriptor(descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(descriptor, TRUE, acl, FALSE)) {
    return nullptr;
  }
  *attributes = SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
  return attributes;
}

DWORD WINAPI WatchEvents(void* watch) {
  const Watch& handles = *static_cast<const Watch*>(watch);
  const HANDLE events[3] = {handles.stop, handles.reload, handles.quit};
  for (;;) {
    const DWORD which = WaitForMultipleObjects(3, events, FALSE, INFINITE);
    if (which == WAIT_OBJECT_0) {
      Call(g_stop);
    } else if (which == WAIT_OBJECT_0 + 1) {
      Call(g_reload);
    } else {
      return 0;  // quit, or a wait that failed
    }
  }
}

// Ends the watcher and closes the events; the caller holds g_mutex.
void EndWatch() {
  if (g_watch.quit == nullptr) return;
  SetEvent(g_watch.quit);
  WaitForSingleObject(g_watch.watcher, INFINITE);
  for (HANDLE handle : {g_watch.stop, g_watch.reload, g_watch.quit, g_watch.watcher}) {
    if (handle != nullptr) CloseHandle(handle);
  }
  g_watch = Watch{};
}

}  // namespace

void InstallStopSignals(StopCallback stop, StopCallback reload, void* context,
                        const std::string& port) {
  g_context.store(context);
  g_stop.store(stop);
  g_reload.store(reload);
  if (g_finished != nullptr) ResetEvent(g_finished);

  const std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_handler_added) g_handler_added = SetConsoleCtrlHandler(&OnConsoleControl, TRUE) != 0;
  EndWatch();
  std::vector<unsigned char> storage;
  SECURITY_ATTRIBUTES attributes;
  SECURITY_ATTRIBUTES* const own_user = OwnUserOnly(&storage, &attributes);
  if (own_user == nullptr) return;  // better no requests than anyone's
  g_watch.stop =
      CreateEventW(own_user, FALSE, FALSE, EventName(port, ServerRequest::kStop).c_str());
  g_watch.reload =
      CreateEventW(own_user, FALSE, FALSE, EventName(port, ServerRequest::kReload).c_str());
  g_watch.quit = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The thread reads g_watch's events, which stay until EndWatch has joined it.
  if (g_watch.stop != nullptr && g_watch.reload != nullptr && g_watch.quit != nullptr) {
    g_watch.watcher = CreateThread(nullptr, 0, &WatchEvents, &g_watch, 0, nullptr);
  }
  if (g_watch.watcher == nullptr) {
    for (HANDLE event : {g_watch.stop, g_watch.reload, g_watch.quit}) {
      if (event != nullptr) CloseHandle(event);
    }
    g_watch = Watch{};
  }
}

void RestoreStopSignals() {
  {
    const std::lock_guard<std::mutex> lock(g_mutex);
    if (g_handler_added) SetConsoleCtrlHandler(&OnConsoleControl, FALSE);
    g_handler_added = false;
    EndWatch();
  }
  g_stop.store(nullptr);
  g_reload.store(nullptr);
  g_context.store(nullptr);
  if (g_finished != nullptr) SetEvent(g_finished);
}

bool SendServerRequest(const std::string& port, ServerRequest request, std::string* error) {
  const HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, EventName(port, request).c_str());
  if (event == nullptr) {
    const DWORD code = GetLastError();
    *error = code == ERROR_ACCESS_DENIED ? "the server of port " + port + " is another user's"
                                         : "no server serves port " + port;
    return false;
  }
  const bool set = SetEvent(event) != 0;
  CloseHandle(event);
  if (!set) *error = "the request to the server of port " + port + " was refused";
  return set;
}

// send() on Windows raises no signal for a connection the peer has closed;
// it fails with WSAECONNRESET, so there is nothing to ignore.
void IgnoreBrokenPipe() {}
