// POSIX implementation of platform/local_clock.h.
#include "platform/local_clock.h"

#include <time.h>

namespace platform {

// Gives an empty string when the text and its zero byte need more than 256 bytes, because strftime
// then returns 0.
std::string FormatLocalTime(const char* format) {
  const time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) == nullptr) return "";
  char text[256];
  return std::string(text, strftime(text, sizeof text, format, &local));
}

}  // namespace platform
