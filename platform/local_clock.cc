// The formatting of platform/local_clock.h, the same on every system: only
// ToLocalTime asks the system (platform/posix/local_clock.cc,
// platform/windows/local_clock.cc).
#include "platform/local_clock.h"

namespace platform {

std::string FormatLocalTime(const char* format) {
  std::tm local;
  if (!ToLocalTime(std::time(nullptr), &local)) return "";
  char text[256];
  return std::string(text, std::strftime(text, sizeof text, format, &local));
}

}  // namespace platform
