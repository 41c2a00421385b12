// POSIX process privacy (see platform/process_privacy.h): PR_SET_DUMPABLE 0,
// which gives the process's /proc files to root and refuses ptrace access to
// processes without CAP_SYS_PTRACE. Starting another program (execve) makes
// that program dumpable again.
#include "platform/process_privacy.h"

#include <sys/prctl.h>

namespace platform {

bool KeepProcessPrivate() { return prctl(PR_SET_DUMPABLE, 0) == 0; }

}  // namespace platform
