// The Windows child reaper (see platform/child_reaper.h): nothing to do.
// Windows keeps no ended child waiting for its parent: a process's exit code
// lives as long as some handle to it is open and goes with the last one, and
// an orphan needs no new parent. So no child stays behind as an entry.
#include "platform/child_reaper.h"

namespace platform {

bool StartReapingChildren() { return true; }

}  // namespace platform
