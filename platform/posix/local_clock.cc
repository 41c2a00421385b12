// POSIX implementation of platform/local_clock.h.
#include "platform/local_clock.h"

#include <time.h>

namespace platform {

bool ToLocalTime(std::time_t time, std::tm* local) { return localtime_r(&time, local) != nullptr; }

std::string FormatLocalTime(const char* format) {
  struct tm local;
  if (!ToLocalTime(::time(nullptr), &local)) return "";
  char text[256];
  return std::string(text, strftime(text, sizeof text, format, &local));
}

}  // namespace platform
