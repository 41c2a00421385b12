// POSIX implementation of platform/local_clock.h (FormatLocalTime is in
// platform/local_clock.cc).
#include "platform/local_clock.h"

#include <time.h>

namespace platform {

bool ToLocalTime(std::time_t time, std::tm* local) { return localtime_r(&time, local) != nullptr; }

}  // namespace platform
