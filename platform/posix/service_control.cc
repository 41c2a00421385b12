// POSIX: no service manager to connect to (see platform/service_control.h).
// systemd starts the server as a plain process, the way its unit names it,
// and stops it with SIGTERM.
#include "platform/service_control.h"

namespace platform {

bool RunAsService(const std::string&, ServiceWork, void*, int*, std::string* error) {
  *error = "there is no service manager to connect to: systemd starts the server directly";
  return false;
}

}  // namespace platform
