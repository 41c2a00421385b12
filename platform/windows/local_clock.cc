// Windows implementation of platform/local_clock.h. The runtime library's
// strftime knows the C89 conversions (%Y %m %d %H %M %S and the like), not
// all of C99's.
#include "platform/local_clock.h"

#include <time.h>

namespace platform {

bool ToLocalTime(std::time_t time, std::tm* local) { return localtime_s(local, &time) == 0; }

std::string FormatLocalTime(const char* format) {
  struct tm local;
  if (!ToLocalTime(::time(nullptr), &local)) return "";
  char text[256];
  return std::string(text, strftime(text, sizeof text, format, &local));
}

}  // namespace platform
