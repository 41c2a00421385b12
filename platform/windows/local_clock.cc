// Windows implementation of platform/local_clock.h. The runtime library's
// strftime knows the C89 conversions (%Y %m %d %H %M %S and the like), not
// all of C99's.
#include "platform/local_clock.h"

#include <time.h>

namespace platform {

std::string FormatLocalTime(const char* format) {
  const time_t now = time(nullptr);
  struct tm local;
  if (localtime_s(&local, &now) != 0) return "";
  char text[256];
  return std::string(text, strftime(text, sizeof text, format, &local));
}

}  // namespace platform
