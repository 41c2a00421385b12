// Windows service (see platform/service_control.h): the first thread waits in
// the control dispatcher, which calls the manager's requests on it and starts
// the service's own thread, where the work runs.
#include "platform/service_control.h"

#include <windows.h>

#include "platform/stop_signals.h"

namespace platform {
namespace {

// One service per process, set before the dispatcher starts.
struct Service {
  std::string port;
  ServiceWork work = nullptr;
  void* context = nullptr;
  int result = 1;
  SERVICE_STATUS_HANDLE status = nullptr;
};
Service g_service;

// How long the manager may wait for a stop to finish before it considers
// the service hung: the server first finishes the calls it is making, and a
// provider call may take its ProviderCallTimeout (60 s by default).
constexpr DWORD kStopWaitMilliseconds = 90000;

void Report(DWORD state, int exit_code) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  // Further requests are taken only while running: a second stop changes nothing.
  status.dwControlsAccepted =
      state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  status.dwWin32ExitCode = exit_code == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
  status.dwServiceSpecificExitCode = static_cast<DWORD>(exit_code);
  status.dwWaitHint = state == SERVICE_STOP_PENDING ? kStopWaitMilliseconds : 0;
  SetServiceStatus(g_service.status, &status);
}

DWORD WINAPI OnControl(DWORD control, DWORD, void*, void*) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN: {
      Report(SERVICE_STOP_PENDING, 0);
      std::string error;
      if (!SendServerRequest(g_service.port, ServerRequest::kStop, &error)) {
        // No server to stop in order: the process ends as it would on a
        // console's Ctrl+C before the server handles it.
        Report(SERVICE_STOPPED, 1);
        TerminateProcess(GetCurrentProcess(), 1);
      }
      return NO_ERROR;
    }
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

// The service's thread. The manager names the service in arguments[0].
void WINAPI ServiceMain(DWORD count, wchar_t** arguments) {
  wchar_t no_name[] = L"";
  g_service.status =
      RegisterServiceCtrlHandlerExW(count > 0 ? arguments[0] : no_name, &OnControl, nullptr);
  if (g_service.status == nullptr) return;
  Report(SERVICE_RUNNING, 0);
  g_service.result = g_service.work(g_service.context);
  Report(SERVICE_STOPPED, g_service.result);
}

}  // namespace

bool RunAsService(const std::string& port, ServiceWork work, void* context, int* result,
                  std::string* error) {
  g_service.port = port;
  g_service.work = work;
  g_service.context = context;
  // A service of its own process: the manager ignores the name here.
  wchar_t name[] = L"";
  SERVICE_TABLE_ENTRYW table[] = {{name, &ServiceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table)) {
    const DWORD code = GetLastError();
    *error =
        code == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT
            ? "the process was not started by the service control manager"
            : "no connection to the service control manager (error " + std::to_string(code) + ")";
    return false;
  }
  *result = g_service.result;
  return true;
}

}  // namespace platform
