// Windows implementation of platform/local_clock.h (FormatLocalTime is in
// platform/local_clock.cc, where the runtime library's strftime knows the
// C89 conversions, %Y %m %d %H %M %S and the like, not all of C99's).
#include "platform/local_clock.h"

#include <time.h>

namespace platform {

bool ToLocalTime(std::time_t time, std::tm* local) { return localtime_s(local, &time) == 0; }

}  // namespace platform
