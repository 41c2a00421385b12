// Windows standard output mute (see platform/standard_output.h): descriptor
// 1 of the runtime library is pointed at NUL and back with _dup2, which also
// sets the process's standard output handle, so that code writing to
// GetStdHandle(STD_OUTPUT_HANDLE) is muted too. A library with a runtime of
// its own (another msvcr*.dll) keeps the handle it took when it was loaded.
#include "platform/standard_output.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace platform {

StandardOutputMute::StandardOutputMute() {
  std::fflush(stdout);  // what was written before belongs on the real output
  const int discard = _wopen(L"NUL", _O_WRONLY | _O_BINARY | _O_NOINHERIT);
  if (discard < 0) return;
  saved_descriptor_ = _dup(1);
  // The copy is the runtime library's and inheritable; programs started
  // meanwhile must not receive the real output through it.
  if (saved_descriptor_ >= 0) {
    SetHandleInformation(reinterpret_cast<HANDLE>(_get_osfhandle(saved_descriptor_)),
                         HANDLE_FLAG_INHERIT, 0);
  }
  if (saved_descriptor_ >= 0 && _dup2(discard, 1) != 0) {
    _close(saved_descriptor_);
    saved_descriptor_ = -1;
  }
  _close(discard);
}

StandardOutputMute::~StandardOutputMute() {
  if (saved_descriptor_ < 0) return;
  std::fflush(stdout);
  _dup2(saved_descriptor_, 1);
  _close(saved_descriptor_);
}

}  // namespace platform
